/*
 * Keeps the development server's users, verification codes, reset tokens and OAuth codes in a
 * UserStore that is attached to the server as a child. The POST auth routes share one wrapper: it
 * records the body, lets a one-shot override win over the handler, emits requestReceived, and
 * either sends the reply or holds it until release. Login issues HS256 JWTs signed with a random
 * key per store, and userOfBearer checks them for the account routes. Two more routes run an
 * authorization-code exchange with an S256 PKCE check.
 */
#include "AuthRoutes.h"

#include "DevServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QUrl>

#include <memory>

// Verification codes, reset tokens and OAuth codes are logged at info level under this category.
Q_LOGGING_CATEGORY(lcDevAuth, "kivo.devserver.auth")

namespace kivo::devserver {

namespace {

QByteArray base64Url(const QByteArray& bytes) {
    // Unpadded base64url, so 24 bytes become 32 characters.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Each digit comes independently from the system generator; the result is text, so a code such as
// "042917" keeps its leading zero.
QString randomDigits(int count) {
    QString out;
    for (int i = 0; i < count; ++i) {
        out.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    }
    return out;
}

QString randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    for (char& c : bytes) {
        c = char(QRandomGenerator::system()->bounded(256));
    }
    // 24 random bytes give 32 URL-safe characters, with no dots in them.
    return QString::fromLatin1(base64Url(bytes));
}

// What a route answers: status, body and its type, or a redirect.
struct Reply {
    int status = 200;
    QByteArray body;
    QByteArray mimeType = QByteArrayLiteral("application/json");
    // A non-empty location makes send answer with only a Location header and ignore the body.
    QByteArray location;
};

Reply json(int status, const QJsonObject& object) {
    return {status, compact(object), QByteArrayLiteral("application/json"), {}};
}

Reply message(int status, const QString& text) {
    return json(status, {{QStringLiteral("message"), text}});
}

void send(QHttpServerResponder& responder, const Reply& reply) {
    const auto status = static_cast<QHttpServerResponder::StatusCode>(reply.status);
    if (!reply.location.isEmpty()) {
        responder.write({{QByteArrayLiteral("Location"), reply.location}}, status);
    } else if (reply.body.isEmpty()) {
        responder.write(status);
    } else {
        responder.write(reply.body, reply.mimeType.constData(), status);
    }
}

// A field of a request body that must be a text.
std::optional<QString> textField(const QJsonObject& body, const char* key) {
    const QJsonValue value = body.value(QLatin1StringView(key));
    // Absent, non-string and empty values all count as missing.
    if (!value.isString() || value.toString().isEmpty()) {
        return std::nullopt;
    }
    return value.toString();
}

} // namespace

UserStore::UserStore(QObject* parent) : QObject(parent) {
    // Generated fresh for each store, so tokens from another store fail userOfBearer.
    m_signingKey = randomToken().toLatin1();
}

qint64 UserStore::addUser(const QString& email, const QString& fullName, const QString& password,
                          bool verified) {
    DevUser user;
    // Ids start at 1 and only grow; the register route checks for a duplicate email before calling
    // here.
    user.id = ++m_nextId;
    user.email = email;
    user.fullName = fullName;
    user.password = password;
    user.verified = verified;
    m_users.insert(user.id, user);
    if (!verified) {
        // Issued on the stored entry, not the local copy, so the code persists.
        issueVerificationCode(m_users[user.id]);
    }
    return user.id;
}

void UserStore::issueVerificationCode(DevUser& user) {
    user.verificationCode = randomDigits(6);
    // Valid for 3600 seconds; a new code replaces the old code and its expiry.
    user.verificationCodeExpiry = QDateTime::currentDateTimeUtc().addSecs(3600);
    qCInfo(lcDevAuth).noquote() << "verification code for" << user.email << ":"
                                << user.verificationCode;
    Q_EMIT verificationCodeIssued(user.email, user.verificationCode);
}

void UserStore::expireVerificationCode(const QString& email) {
    if (const auto user = userByEmail(email)) {
        // One second in the past, so verify-email's expiry check refuses the code.
        m_users[user->id].verificationCodeExpiry = QDateTime::currentDateTimeUtc().addSecs(-1);
    }
}

std::optional<DevUser> UserStore::userByEmail(const QString& email) const {
    for (const DevUser& user : m_users) {
        // A linear, case-insensitive scan. It returns a copy, so any change must be written
        // through m_users.
        if (user.email.compare(email, Qt::CaseInsensitive) == 0) {
            return user;
        }
    }
    return std::nullopt;
}

std::optional<DevUser> UserStore::userById(qint64 id) const {
    const auto it = m_users.find(id);
    return it == m_users.end() ? std::nullopt : std::optional<DevUser>(*it);
}

QString UserStore::verificationCode(const QString& email) const {
    const auto user = userByEmail(email);
    return user ? user->verificationCode : QString();
}

QString UserStore::issueToken(const DevUser& user) const {
    const QByteArray header = base64Url(compact({{"alg", "HS256"}, {"typ", "JWT"}}));
    // sub carries the id as text, and exp lies 86400 seconds ahead.
    const QJsonObject claims{
        {QStringLiteral("sub"), QString::number(user.id)},
        {QStringLiteral("email"), user.email},
        {QStringLiteral("name"), user.fullName},
        {QStringLiteral("role"), user.role},
        {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 24 * 3600},
    };
    const QByteArray payload = base64Url(compact(claims));
    const QByteArray signature = base64Url(QMessageAuthenticationCode::hash(
        header + '.' + payload, m_signingKey, QCryptographicHash::Sha256));
    return QString::fromLatin1(header + '.' + payload + '.' + signature);
}

std::optional<DevUser> UserStore::userOfBearer(const QByteArray& authorization) const {
    // The prefix check is case-sensitive; the 7 characters after it are "Bearer " and surrounding
    // whitespace is trimmed.
    if (!authorization.startsWith("Bearer ")) {
        return std::nullopt;
    }
    const QList<QByteArray> parts = authorization.mid(7).trimmed().split('.');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    // The HMAC is recomputed over header.payload and compared in encoded form with the third part.
    const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
        parts[0] + '.' + parts[1], m_signingKey, QCryptographicHash::Sha256));
    if (expected != parts[2]) {
        return std::nullopt;
    }
    const QJsonObject claims =
        QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding))
            .object();
    bool ok = false;
    const qint64 id = claims.value(QStringLiteral("sub")).toString().toLongLong(&ok);
    // A non-numeric sub gives nullopt. Otherwise the current stored user is returned, not the
    // claims.
    return ok ? userById(id) : std::nullopt;
}

void UserStore::setNextAnswer(Endpoint endpoint, int status, const QByteArray& body,
                              const QByteArray& mimeType) {
    // Same one-shot rule as in AccountData; an override never redirects.
    m_nextAnswers.insert(endpoint, {status, body, mimeType});
}

int UserStore::heldCount(Endpoint endpoint) const {
    return int(m_held.value(endpoint).size());
}

void UserStore::release(Endpoint endpoint, int index) {
    auto& held = m_held[endpoint];
    if (index < 0 || index >= held.size()) {
        return;
    }
    const std::function<void()> answer = held.takeAt(index);
    // The entry is removed before it is sent; an out-of-range index does nothing.
    answer();
}

void UserStore::releaseAll(Endpoint endpoint) {
    while (heldCount(endpoint) > 0) {
        release(endpoint, 0);
    }
}

int UserStore::totalAuthRequests() const {
    int total = 0;
    // Only the routes built by route() record bodies, so the OAuth routes are not counted here.
    for (const auto& bodies : m_bodies) {
        total += int(bodies.size());
    }
    return total;
}

UserStore& userStore(DevServer& server) {
    // Created on first use with the server as owner; later calls return the same store.
    if (auto* store = server.findChild<UserStore*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *store;
    }
    return *new UserStore(&server);
}

// POST /api/auth/{register,login,verify-email,resend-verification,forgot-password,
// reset-password}, and the OAuth stand-in GET /oauth/authorize, POST /oauth/token.
void DevServer::registerAuthRoutes() {
    UserStore* store = &userStore(*this);
    using Endpoint = UserStore::Endpoint;

    // The answer is worked out when the request arrives; a held endpoint sends it later.
    auto route = [this, store](const char* path, Endpoint endpoint,
                               std::function<Reply(const QJsonObject&)> answer) {
        // Each call registers one POST route sharing the wrapper below.
        m_http.route(
            QString::fromLatin1(path), QHttpServerRequest::Method::Post,
            [store, endpoint, answer](const QHttpServerRequest& request,
                                      QHttpServerResponder&& responder) {
                // Recorded before the override check, so overridden requests are also kept.
                store->m_bodies[endpoint].append(request.body());
                Reply reply;
                if (const auto next = store->m_nextAnswers.find(endpoint);
                    next != store->m_nextAnswers.end()) {
                    reply = {std::get<0>(*next), std::get<1>(*next), std::get<2>(*next), {}};
                    store->m_nextAnswers.erase(next);
                } else {
                    // Invalid JSON or a non-object body gives an empty object, so handlers treat
                    // every field as missing.
                    reply = answer(QJsonDocument::fromJson(request.body()).object());
                }
                Q_EMIT store->requestReceived(endpoint);
                if (!store->m_holding.value(endpoint)) {
                    send(responder, reply);
                    return;
                }
                auto kept = std::make_shared<QHttpServerResponder>(std::move(responder));
                // The responder is move-only, so a shared pointer lets the copyable closure keep
                // it.
                store->m_held[endpoint].append([kept, reply] { send(*kept, reply); });
            });
    };

    route("/api/auth/register", Endpoint::Register, [store](const QJsonObject& body) {
        const auto email = textField(body, "email");
        const auto fullName = textField(body, "fullName");
        const auto password = textField(body, "password");
        if (!email || !fullName || !password) {
            return message(400, QStringLiteral("E-posta, ad soyad ve sifre gereklidir."));
        }
        // Matches case-insensitively, so A@x and a@x clash with 409.
        if (store->userByEmail(*email)) {
            return message(409, QStringLiteral("Bu e-posta adresiyle kayitli bir hesap var."));
        }
        // New users are unverified, which issues and logs a verification code.
        const qint64 id = store->addUser(*email, *fullName, *password, false);
        return json(201, {{QStringLiteral("userId"), id},
                          {QStringLiteral("message"),
                           QStringLiteral("Kayit olusturuldu. E-postanizi dogrulayin.")}});
    });

    route("/api/auth/login", Endpoint::Login, [store](const QJsonObject& body) {
        const auto email = textField(body, "email");
        const auto password = textField(body, "password");
        const auto user = email ? store->userByEmail(*email) : std::nullopt;
        // An unknown email and a wrong password give the same 401.
        if (!user || !password || user->password != *password) {
            return message(401, QStringLiteral("E-posta veya sifre hatali."));
        }
        if (!user->verified) {
            // 403 carries userId and email so the client can go on to verification.
            return json(403, {{QStringLiteral("userId"), user->id},
                              {QStringLiteral("email"), user->email},
                              {QStringLiteral("message"),
                               QStringLiteral("E-posta adresiniz dogrulanmamis.")}});
        }
        return json(200, {{QStringLiteral("accessToken"), store->issueToken(*user)},
                          {QStringLiteral("fullName"), user->fullName}});
    });

    route("/api/auth/verify-email", Endpoint::VerifyEmail, [store](const QJsonObject& body) {
        // The client sends the id back as a text.
        const auto userId = textField(body, "userId");
        const auto code = textField(body, "code");
        bool ok = false;
        // A userId sent as a JSON number fails textField, leaves ok false, and ends in 400.
        const qint64 id = userId ? userId->toLongLong(&ok) : 0;
        auto it = store->m_users.find(id);
        // Users created already verified have an empty code and can never pass. A request at the
        // exact expiry instant already fails.
        if (!ok || !code || it == store->m_users.end() || it->verificationCode.isEmpty() ||
            it->verificationCode != *code ||
            QDateTime::currentDateTimeUtc() >= it->verificationCodeExpiry) {
            return message(400, QStringLiteral("Dogrulama kodu gecersiz veya suresi dolmus."));
        }
        // Written through the iterator into the stored user.
        it->verified = true;
        return json(200, {{QStringLiteral("verified"), true}});
    });

    route("/api/auth/resend-verification", Endpoint::ResendVerification,
          [store](const QJsonObject& body) {
              const auto email = textField(body, "email");
              const auto password = textField(body, "password");
              const auto user = email ? store->userByEmail(*email) : std::nullopt;
              if (!user || !password || user->password != *password) {
                  return message(401, QStringLiteral("E-posta veya sifre hatali."));
              }
              // Requires the password, and replaces any earlier code even for a verified user.
              store->issueVerificationCode(store->m_users[user->id]);
              return message(200, QStringLiteral("Yeni kod gonderildi."));
          });

    route("/api/auth/forgot-password", Endpoint::ForgotPassword, [store](const QJsonObject& body) {
        const auto email = textField(body, "email");
        const auto user = email ? store->userByEmail(*email) : std::nullopt;
        if (!user) {
            return message(404, QStringLiteral("Bu e-posta adresiyle kayitli hesap bulunamadi."));
        }
        const QString token = randomToken();
        // Each request adds another token; earlier ones stay usable until spent. The latest is
        // also kept for tests.
        store->m_resetTokens.insert(token, user->id);
        store->m_lastResetToken = token;
        qCInfo(lcDevAuth).noquote() << "reset token for" << user->email << ":" << token;
        return json(200, {{QStringLiteral("token"), token},
                          {QStringLiteral("message"),
                           QStringLiteral("Sifre sifirlama baglantisi gonderildi.")}});
    });

    route("/api/auth/reset-password", Endpoint::ResetPassword, [store](const QJsonObject& body) {
        const auto token = textField(body, "token");
        const auto password = textField(body, "newPassword");
        if (!token || !password || !store->m_resetTokens.contains(*token)) {
            return message(400, QStringLiteral("Gecersiz veya kullanilmis token."));
        }
        // take removes the token, so each one works once; a second reset with it gets 400.
        const qint64 id = store->m_resetTokens.take(*token);
        store->m_users[id].password = *password;
        return message(200, QStringLiteral("Sifre guncellendi."));
    });

    m_http.route(
        QStringLiteral("/oauth/authorize"), QHttpServerRequest::Method::Get,
        [store](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            const QUrlQuery query = request.query();
            // Stored before validation, so tests can inspect refused requests too.
            store->m_lastAuthorize = query;
            const QUrl redirect(
                query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
            const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
            const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
            const bool valid =
                query.queryItemValue(QStringLiteral("client_id")) == store->m_oauthClientId &&
                query.queryItemValue(QStringLiteral("response_type")) == QLatin1String("code") &&
                redirect.isValid() && redirect.scheme() == QLatin1String("http") &&
                redirect.host() == QLatin1String("127.0.0.1") && !state.isEmpty() &&
                !challenge.isEmpty() &&
                query.queryItemValue(QStringLiteral("code_challenge_method")) ==
                    QLatin1String("S256");
            if (!valid) {
                send(responder, {400,
                                 QByteArrayLiteral("invalid authorization request"),
                                 QByteArrayLiteral("text/plain"),
                                 {}});
                return;
            }
            QUrlQuery answer;
            // exchange reads and clears the flag, so only one authorization is denied.
            if (std::exchange(store->m_denyNext, false)) {
                answer.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
            } else {
                const QString code = randomToken();
                store->m_oauthCodes.insert(
                    code, {store->m_oauthClientId, redirect.toString(), challenge});
                qCInfo(lcDevAuth).noquote() << "oauth code issued:" << code;
                answer.addQueryItem(QStringLiteral("code"), code);
            }
            answer.addQueryItem(QStringLiteral("state"), state);
            QUrl target = redirect;
            // setQuery replaces any query redirect_uri already had; state is echoed back whether
            // or not access was denied.
            target.setQuery(answer);
            send(responder, {302, {}, {}, target.toEncoded()});
        });

    m_http.route(
        QStringLiteral("/oauth/token"), QHttpServerRequest::Method::Post,
        [store](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            // Counted before any check, failures included.
            ++store->m_tokenRequests;
            // The form-encoded body is parsed like a URL query.
            const QUrlQuery form(QString::fromUtf8(request.body()));
            auto field = [&form](const char* key) {
                return form.queryItemValue(QLatin1StringView(key), QUrl::FullyDecoded);
            };
            const auto refused = [&responder](const char* error) {
                send(responder, json(400, {{QStringLiteral("error"), QLatin1StringView(error)}}));
            };
            // A one-shot forced status such as 503 is used and cleared before the code is looked
            // up, so the code survives for a retry.
            if (const int status = std::exchange(store->m_failNextToken, 0); status != 0) {
                send(responder,
                     json(status, {{QStringLiteral("error"), QStringLiteral("server_error")}}));
                return;
            }
            // A code is good once, for the redirect and the client it was issued to.
            const auto it = store->m_oauthCodes.find(field("code"));
            if (field("grant_type") != QLatin1String("authorization_code") ||
                it == store->m_oauthCodes.end()) {
                refused("invalid_grant");
                return;
            }
            const auto issued = *it;
            // Erased before the remaining checks, so an exchange with the right code but a wrong
            // verifier still uses the code up.
            store->m_oauthCodes.erase(it);
            // S256: the unpadded base64url of SHA-256(code_verifier) must equal the stored
            // challenge.
            const QString verifierHash = QString::fromLatin1(base64Url(QCryptographicHash::hash(
                field("code_verifier").toLatin1(), QCryptographicHash::Sha256)));
            if (issued.clientId != field("client_id") ||
                issued.redirectUri != field("redirect_uri") || field("code_verifier").isEmpty() ||
                verifierHash != issued.challenge) {
                refused("invalid_grant");
                return;
            }
            send(responder,
                 json(200, {{QStringLiteral("access_token"), randomToken()},
                            {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                            {QStringLiteral("expires_in"), 3600},
                            {QStringLiteral("scope"), QStringLiteral("openid email profile")}}));
        });
}

} // namespace kivo::devserver
