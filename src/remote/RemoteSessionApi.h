#pragma once

#include "remote/IceConfig.h"

#include <QJsonValue>
#include <QString>

#include <QCoroTask>

namespace kivo {

class ApiClient;
class Clock;
class PreferencesStore;

struct RemoteSessionInfo {
    QString sessionId;
    QString code;
    QString password;
};

struct SessionCredentials {
    QString code;
    QString password;
};

struct SessionValidation {
    QString sessionId;
    bool valid = false;
};

// Strict readers of the answers: a missing field or one of another JSON type throws
// MessageFormatError, and so does an answer that is not a JSON object (an empty body too).
RemoteSessionInfo parseRemoteSessionInfo(const QJsonValue& answer);
SessionCredentials parseSessionCredentials(const QJsonValue& answer);
SessionValidation parseSessionValidation(const QJsonValue& answer);
// Entries without usable "urls" are skipped; a non-text username or credential throws.
IceServerConfig parseIceServerConfig(const QJsonValue& answer);

// The code as the server expects it: every run of whitespace removed.
QString normalizeSessionCode(const QString& code);

// Client of the remote-session endpoints. Failed requests throw ApiError, malformed
// answers MessageFormatError; nothing is retried. Virtual so controller tests can fake it.
class RemoteSessionApi {
public:
    explicit RemoteSessionApi(ApiClient& client);
    virtual ~RemoteSessionApi();

    virtual QCoro::Task<RemoteSessionInfo> createSession(QString hostKey);
    virtual QCoro::Task<SessionCredentials> refreshSession(QString sessionId);
    virtual QCoro::Task<SessionValidation> validateSession(QString code, QString password);
    virtual QCoro::Task<IceServerConfig> fetchIceConfig();

private:
    ApiClient& m_client;
};

// The installation's host key: `held` when already set, else the trimmed stored value,
// else a new key that is stored first. Throws PreferencesError when storing fails.
QString obtainHostKey(QString& held, PreferencesStore& prefs, const Clock& clock);
// "<micros>-<n>", both plain decimal.
QString formatHostKey(qint64 epochMicros, quint32 n);
// A cryptographically secure n with 0 <= n <= 999998.
quint32 drawHostKeyNumber();

} // namespace kivo
