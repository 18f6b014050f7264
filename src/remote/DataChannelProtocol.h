#pragma once

#include "core/WireJson.h"
#include "remote/ConnectionSettings.h"
#include "rtc/RtcTypes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The four data channels and the messages of the two input channels. Every message is one
// JSON object in one text frame with "type" first.
namespace kivo::channels {

namespace label {
inline constexpr char inputReliable[] = "inputReliable";
// An older name of the reliable input channel that viewers still accept.
inline constexpr char input[] = "input";
inline constexpr char inputRealtime[] = "inputRealtime";
inline constexpr char files[] = "files";
inline constexpr char clipboard[] = "clipboard";
} // namespace label

// How the host creates one channel. A limit of 0 means none: only a limit above 0 is
// handed to the transport, so "inputRealtime" ends up unordered yet fully reliable.
struct DataChannelSpec {
    QString label;
    bool ordered = true;
    int maxRetransmits = 0;
    int maxPacketLifeTime = 0;
    QString protocol = QStringLiteral("sctp");
    bool negotiated = false;
    int id = 0;

    bool hasMaxRetransmits() const { return maxRetransmits > 0; }
    bool hasMaxPacketLifeTime() const { return maxPacketLifeTime > 0; }
};

// The channels the host creates before its offer, in creation order.
const QList<DataChannelSpec>& hostDataChannelSpecs();
// The engine's options for one spec; limits of 0 are left out.
rtc::DataChannelInit toEngineChannelInit(const DataChannelSpec& spec);

enum class ChannelRole { reliableInput, realtimeInput, files, clipboard };
// The viewer binds channels by label; nullopt for a label it ignores.
std::optional<ChannelRole> viewerChannelRoleOf(const QString& label);

namespace type {
inline constexpr char mouseMove[] = "mouseMove";
inline constexpr char mouseMoveRelative[] = "mouseMoveRelative";
inline constexpr char scroll[] = "scroll";
inline constexpr char mouseDown[] = "mouseDown";
inline constexpr char mouseUp[] = "mouseUp";
inline constexpr char keyDown[] = "keyDown";
inline constexpr char keyUp[] = "keyUp";
inline constexpr char cursorVisibility[] = "cursorVisibility";
inline constexpr char sessionSettings[] = "session-settings";
inline constexpr char sessionKeepAlive[] = "session-keepalive";
} // namespace type

// Mouse buttons on the wire.
namespace button {
inline constexpr int left = 0;
inline constexpr int middle = 1;
inline constexpr int right = 2;
inline constexpr int back = 3;
inline constexpr int forward = 4;
} // namespace button

// ---- input messages (viewer to host) -----------------------------------------------
// Positions are fractions 0..1 of the shared picture; deltas of moves too; scroll deltas
// in wheel notches (positive dy scrolls down, positive dx right). Send the first three on
// the realtime channel, the rest on the reliable one.
WireJson mouseMoveMessage(double x, double y);
WireJson mouseMoveRelativeMessage(double dx, double dy);
WireJson scrollMessage(double dx, double dy);
WireJson mouseDownMessage(double x, double y, int button);
WireJson mouseUpMessage(double x, double y, int button);
WireJson keyDownMessage(const QString& key, std::optional<int> keyCode, bool ctrl, bool alt,
                        bool shift);
WireJson keyUpMessage(const QString& key, std::optional<int> keyCode, bool ctrl, bool alt,
                      bool shift);
WireJson cursorVisibilityMessage(bool visible);
WireJson sessionSettingsMessage(const ConnectionSettings& settings);
WireJson sessionKeepAliveMessage(qint64 epochMs);

// ---- host side ---------------------------------------------------------------------
// Applies the object of a "session-settings"; may throw, which counts as not consumed.
using ApplySessionSettings = std::function<void(const QJsonObject& settings)>;
// The host's input handler: takes every input-channel text that is not session control.
using InputHandler = std::function<void(const QString& json)>;

// True when `text` was "session-keepalive" or "session-settings" and has been consumed.
// Anything malformed counts as not consumed and goes on to the input handler.
bool handleSessionControl(const QString& text, const ApplySessionSettings& applySettings);

// One message on an input channel: session control is tried first, then the input
// handler gets the text. A binary frame is decoded as strict UTF-8 first; invalid bytes
// drop it.
void onInputChannelMessage(const QString& text, const ApplySessionSettings& applySettings,
                           const InputHandler& inputHandler);
void onInputChannelMessage(const QByteArray& binaryFrame, const ApplySessionSettings& applySettings,
                           const InputHandler& inputHandler);

// Strict UTF-8 decoding for binary frames of every channel; nullopt when invalid.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);

} // namespace kivo::channels
