// The body of an API answer, decoded as the client does, read by each answer's reader. A
// reader may refuse an answer only with MessageFormatError.

#include "FuzzSupport.h"

#include "remote/RemoteSessionApi.h"
#include "remote/SessionCode.h"
#include "remote/WireFields.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace kivo;

namespace {

template <typename Read> void tryRead(Read&& read) {
    try {
        read();
    } catch (const MessageFormatError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    const QJsonValue answer = document.isObject()  ? QJsonValue(document.object())
                              : document.isArray() ? QJsonValue(document.array())
                                                   : QJsonValue();
    tryRead([&] { parseRemoteSessionInfo(answer); });
    tryRead([&] { parseSessionCredentials(answer); });
    tryRead([&] { parseSessionValidation(answer); });
    tryRead([&] {
        const IceServerConfig config = parseIceServerConfig(answer);
        for (const IceServerEntry& entry : config.iceServers) {
            KIVO_FUZZ_CHECK(entry.urls.isString() || entry.urls.isArray());
            IceServerConfig::urlsOf(entry);
        }
    });
    // A code pasted from anywhere: what is left holds no white space.
    const QString code = normalizeSessionCode(QString::fromUtf8(body));
    for (const QChar c : code) {
        KIVO_FUZZ_CHECK(!c.isSpace());
    }
    return 0;
}
