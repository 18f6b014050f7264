#pragma once

// What every fuzz target shares: the application object, quiet logging, the input cut
// into messages, and a check that stops the run with a report.

#include "core/WireJson.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace kivo::fuzz {

// Makes the Qt application (offscreen) once and silences the logs: a target runs the same
// code millions of times, and writing every log line would be most of its time.
void ensureApplication();

// The input cut at each newline; empty pieces are left out.
QList<QByteArray> messagesOf(const std::uint8_t* data, std::size_t size);

// The JSON object a text holds; an empty object when it holds none.
QJsonObject objectOf(const QByteArray& text);
QJsonObject objectOf(const WireJson& message);

// Runs the event loop a few rounds so posted work and finished tasks resume.
void settle();

// A broken invariant: prints it and aborts, which the fuzzer reports with the input.
[[noreturn]] void fail(const char* what, const char* file, int line);

} // namespace kivo::fuzz

#define KIVO_FUZZ_CHECK(condition)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::kivo::fuzz::fail(#condition, __FILE__, __LINE__);                                    \
        }                                                                                          \
    } while (false)
