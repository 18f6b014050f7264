// The launch argument of a detached viewer window. Undecodable text fails only with
// DetachedArgsDecodeError; a session that parses is written back to the same session.

#include "FuzzSupport.h"

#include "remote/DetachedSession.h"

using namespace kivo;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        if (const std::optional<DetachedSession> session = parseDetachedWindowArgs(text)) {
            KIVO_FUZZ_CHECK(!session->id.isEmpty() && !session->code.isEmpty() &&
                            !session->password.isEmpty());
            // A lone surrogate from a JSON escape has no UTF-8 form to be written back in.
            const auto writable = [](const QString& t) {
                return QString::fromUtf8(t.toUtf8()) == t;
            };
            if (writable(session->id) && writable(session->code) && writable(session->password)) {
                KIVO_FUZZ_CHECK(parseDetachedWindowArgs(encodeDetachedWindowArgs(*session)) ==
                                session);
            }
        }
    } catch (const DetachedArgsDecodeError&) {
    }
    return 0;
}
