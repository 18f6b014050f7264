#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace kivo::devserver {

class DevServer;

struct DevUser {
    qint64 id = 0;
    QString email;
    QString fullName;
    QString password;
    QString role = QStringLiteral("user");
    bool verified = false;
    QString verificationCode;
    QDateTime verificationCodeExpiry; // a code is good for one hour
};

// The in-memory accounts of the /api/auth routes and the OAuth stand-in, and the knobs
// tests turn: the next answer of an endpoint, answers held until released, the bodies
// received. Verification codes, reset tokens and OAuth codes are logged and readable.
class UserStore : public QObject {
    Q_OBJECT
public:
    enum class Endpoint {
        Register,
        Login,
        VerifyEmail,
        ResendVerification,
        ForgotPassword,
        ResetPassword
    };

    explicit UserStore(QObject* parent = nullptr);

    qint64 addUser(const QString& email, const QString& fullName, const QString& password,
                   bool verified);
    std::optional<DevUser> userByEmail(const QString& email) const;
    std::optional<DevUser> userById(qint64 id) const;
    QString verificationCode(const QString& email) const;
    // The account's current code stops being accepted, as if its hour had passed.
    void expireVerificationCode(const QString& email);
    QString lastResetToken() const { return m_lastResetToken; }
    // A three-part JWT (sub, email, name, role, exp) signed with this server's key.
    QString issueToken(const DevUser& user) const;
    // The account of an "Authorization: Bearer <token>" header carrying a token this
    // server signed; none for anything else.
    std::optional<DevUser> userOfBearer(const QByteArray& authorization) const;

    // The next request of `endpoint` gets this status and body instead of its own answer.
    void setNextAnswer(Endpoint endpoint, int status, const QByteArray& body,
                       const QByteArray& mimeType = QByteArrayLiteral("application/json"));
    // While held, answers of `endpoint` are worked out at once but sent only at release.
    void hold(Endpoint endpoint) { m_holding.insert(endpoint, true); }
    void stopHolding(Endpoint endpoint) { m_holding.remove(endpoint); }
    int heldCount(Endpoint endpoint) const;
    // Sends the held answer at `index` (0 is the oldest).
    void release(Endpoint endpoint, int index);
    void releaseAll(Endpoint endpoint);

    QList<QByteArray> requestBodies(Endpoint endpoint) const { return m_bodies.value(endpoint); }
    int requestCount(Endpoint endpoint) const { return int(m_bodies.value(endpoint).size()); }
    int totalAuthRequests() const;

    // OAuth stand-in.
    QString oauthClientId() const { return m_oauthClientId; }
    void setOauthClientId(const QString& id) { m_oauthClientId = id; }
    // The next authorisation is declined (error=access_denied).
    void denyNextAuthorization() { m_denyNext = true; }
    // The next token request gets this status.
    void failNextTokenRequest(int status) { m_failNextToken = status; }
    QUrlQuery lastAuthorizeQuery() const { return m_lastAuthorize; }
    int tokenRequestCount() const { return m_tokenRequests; }

Q_SIGNALS:
    void requestReceived(kivo::devserver::UserStore::Endpoint endpoint);
    // A new code for an unverified account (the command line prints it).
    void verificationCodeIssued(const QString& email, const QString& code);

private:
    friend class DevServer;
    void issueVerificationCode(DevUser& user);

    struct OauthCode {
        QString clientId;
        QString redirectUri;
        QString challenge;
    };

    QHash<qint64, DevUser> m_users;
    qint64 m_nextId = 41;
    QString m_lastResetToken;
    QHash<QString, qint64> m_resetTokens;
    QByteArray m_signingKey;
    QHash<Endpoint, std::tuple<int, QByteArray, QByteArray>> m_nextAnswers;
    QHash<Endpoint, bool> m_holding;
    QHash<Endpoint, QList<std::function<void()>>> m_held;
    QHash<Endpoint, QList<QByteArray>> m_bodies;

    QString m_oauthClientId = QStringLiteral("kivo-dev-client");
    bool m_denyNext = false;
    int m_failNextToken = 0;
    QUrlQuery m_lastAuthorize;
    QHash<QString, OauthCode> m_oauthCodes;
    int m_tokenRequests = 0;
};

UserStore& userStore(DevServer& server);

} // namespace kivo::devserver
