/*
 * Builds the JSON frames a detached window writes to the window bridge, so the facility's tests
 * can feed it both well-formed and broken frames. returnFrame joins a viewer.returnSession invoke
 * frame from plain text pieces, and the loose fragments match pieces of that output.
 */
#pragma once

// Window-bridge frames as a detached window writes them, for the facility's tests.

#include <QByteArray>

inline constexpr char kBridgePassword[] = "s3cr3t-pw";
inline constexpr char kBridgeChannel[] = "kivo.viewer.window.bridge";

// The invoke type field as returnFrame writes it, once with its following comma and once without.
inline const QByteArray kInvokeTypeField = R"("type":"invoke",)";
inline const QByteArray kInvokeType = R"("type":"invoke")";
// A type given as a number rather than text.
inline const QByteArray kNumericType = R"("type":7)";
inline const QByteArray kPaddingField = R"(,"padding":")";
// A frame whose arguments field is a bare string instead of an object; its window id is the
// literal text @ID@.
inline const QByteArray kArgumentsNotObject =
    R"({"type":"invoke","windowId":"@ID@","channel":"kivo.viewer.window.bridge",)"
    R"("method":"viewer.returnSession","arguments":"s3cr3t-pw"})";

// Joins the pieces without any JSON escaping, so a quote inside an argument changes the frame's
// structure; with only a window id given, the defaults produce a complete, well-formed frame.
inline QByteArray returnFrame(const QByteArray& windowId, const QByteArray& id = "tab-1",
                              const QByteArray& code = "1234567",
                              const QByteArray& password = kBridgePassword,
                              const QByteArray& channel = kBridgeChannel,
                              const QByteArray& method = "viewer.returnSession") {
    return R"({"type":"invoke","windowId":")" + windowId + R"(","channel":")" + channel +
           R"(","method":")" + method + R"(","arguments":{"id":")" + id + R"(","code":")" + code +
           R"(","password":")" + password + R"("}})";
}
