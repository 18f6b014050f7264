/*
 * Sends account requests as JSON POSTs through the shared ApiClient and turns each outcome into a
 * result struct. send wraps one request: a normal answer, or a decode failure treated as an answer
 * with no JSON body, goes into Outcome.answer, while any other ApiError is logged and kept in
 * Outcome.error. Each AuthApi method builds its body with stringBody, awaits send, then reads the
 * answer's body or, through errorObject, the JSON object a failed status answer carried, falling
 * back to fixed messages.
 */
#include "account/AuthApi.h"

#include "core/ApiClient.h"
#include "core/WireJson.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <initializer_list>
#include <optional>
#include <utility>

// Log category for the failures that send reports.
Q_LOGGING_CATEGORY(lcAuthApi, "kivo.account.api")

namespace kivo {

namespace {

// A JSON object of strings, keys in the order given.
QByteArray stringBody(std::initializer_list<std::pair<const char*, QString>> fields) {
    WireJson body = WireJson::object();
    for (const auto& [key, value] : fields) {
        body[key] = toStd(value);
    }
    return toWire(body);
}

// The answer of a call that did not throw: its status and body, where a 2xx body that is
// not JSON counts as a body that is not an object.
struct Answer {
    int status = 0;
    QJsonValue body;
};

// The outcome of one request: an answer, or the client's error.
struct Outcome {
    std::optional<Answer> answer;
    std::optional<ApiError> error;
};

// When this returns, exactly one of answer and error is set, which is why callers dereference
// error whenever answer is empty; an exception other than ApiError is not caught here and reaches
// the caller.
QCoro::Task<Outcome> send(ApiClient& api, const char* endpoint, QByteArray body) {
    const QString path = QString::fromLatin1(endpoint);
    Outcome outcome;
    try {
        ApiResponse response = co_await api.request("POST", path, std::move(body));
        outcome.answer = Answer{response.status, response.body};
    } catch (const ApiError& error) {
        // The error's status becomes the answer's status and the body stays a null QJsonValue, so
        // isObject is false. postLogin then reports a plain failure, postRegister fails,
        // postForgotPassword succeeds with no token, and reset, resend and verify-email see an
        // answer.
        if (error.kind() == ApiError::Kind::Decode) {
            // A 2xx answer whose body is not JSON: a successful answer of an odd shape.
            outcome.answer = Answer{error.status(), QJsonValue()};
        } else {
            qCInfo(lcAuthApi).noquote() << "[AuthApi]" << path << "failed:" << error.message();
            outcome.error = error;
        }
    }
    co_return outcome;
}

// The object an error's answer carried, when it carried one.
std::optional<QJsonObject> errorObject(const ApiError& error) {
    // Only a Status error is read for a body; any other kind yields nothing, so callers fall back
    // to their fixed texts.
    if (error.kind() != ApiError::Kind::Status) {
        return std::nullopt;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(error.body());
    if (!doc.isObject()) {
        return std::nullopt;
    }
    return doc.object();
}

} // namespace

QCoro::Task<LoginResult> AuthApi::postLogin(QString email, QString password) {
    const QByteArray body = stringBody({{"email", email}, {"password", password}});
    const Outcome outcome = co_await send(m_api, "/api/auth/login", body);
    LoginResult result;
    // Any answer ends the login here. A body that is not an object gives a failure message with no
    // session.
    if (outcome.answer) {
        if (!outcome.answer->body.isObject()) {
            result.message = QStringLiteral("Giris basarisiz.");
        } else {
            result.session = parseAuthSession(outcome.answer->body.toObject());
        }
        co_return result;
    }
    const ApiError& error = *outcome.error;
    // A 403 whose body is an object marks the account as unverified and copies its fields. Every
    // other error, including a 403 without an object body, gets the generic wrong-credentials
    // message.
    if (const auto object = errorObject(error); object && error.status() == 403) {
        result.needsVerification = true;
        result.userId = jsonText(*object, "userId");
        result.email = jsonText(*object, "email");
        result.message = jsonText(*object, "message");
        co_return result;
    }
    result.message = QStringLiteral("Giris basarisiz. E-posta veya sifre hatali.");
    co_return result;
}

QCoro::Task<RegisterResult> AuthApi::postRegister(QString email, QString fullName,
                                                  QString password) {
    const QByteArray body =
        stringBody({{"email", email}, {"fullName", fullName}, {"password", password}});
    const Outcome outcome = co_await send(m_api, "/api/auth/register", body);
    RegisterResult result;
    if (outcome.answer) {
        // Registration counts only with status 201 and an object body; an answer of 200 with an
        // object still reports "Kayit basarisiz.".
        if (outcome.answer->status == 201 && outcome.answer->body.isObject()) {
            const QJsonObject object = outcome.answer->body.toObject();
            result.success = true;
            result.userId = jsonText(object, "userId");
            result.message = jsonText(object, "message");
        } else {
            result.message = QStringLiteral("Kayit basarisiz.");
        }
        co_return result;
    }
    const ApiError& error = *outcome.error;
    // On a 409 the server's own message is used when its body has one; otherwise the fixed
    // already-registered text.
    if (error.kind() == ApiError::Kind::Status && error.status() == 409) {
        const auto object = errorObject(error);
        result.message = (object ? jsonText(*object, "message") : std::nullopt)
                             .value_or(QStringLiteral("Bu e-posta adresi zaten kayitli."));
        co_return result;
    }
    result.message = QStringLiteral("Kayit sirasinda hata olustu.");
    co_return result;
}

QCoro::Task<ForgotPasswordResult> AuthApi::postForgotPassword(QString email) {
    const QByteArray body = stringBody({{"email", email}});
    const Outcome outcome = co_await send(m_api, "/api/auth/forgot-password", body);
    ForgotPasswordResult result;
    // Any answer counts as success even without an object body; token and message then stay unset.
    if (outcome.answer) {
        result.success = true;
        if (outcome.answer->body.isObject()) {
            const QJsonObject object = outcome.answer->body.toObject();
            result.token = jsonText(object, "token");
            result.message = jsonText(object, "message");
        }
        co_return result;
    }
    const auto object = errorObject(*outcome.error);
    result.message = (object ? jsonText(*object, "message") : std::nullopt)
                         .value_or(QStringLiteral("Sifre sifirlama istegi basarisiz."));
    co_return result;
}

QCoro::Task<bool> AuthApi::postResetPassword(QString token, QString newPassword) {
    const QByteArray body = stringBody({{"token", token}, {"newPassword", newPassword}});
    const Outcome outcome = co_await send(m_api, "/api/auth/reset-password", body);
    // True for any answer, including a 2xx whose body is not JSON.
    co_return outcome.answer.has_value();
}

QCoro::Task<bool> AuthApi::postResendVerification(QString email, QString password) {
    const QByteArray body = stringBody({{"email", email}, {"password", password}});
    const Outcome outcome = co_await send(m_api, "/api/auth/resend-verification", body);
    co_return outcome.answer.has_value();
}

QCoro::Task<bool> AuthApi::postVerifyEmail(QString userId, QString code) {
    const QByteArray body = stringBody({{"userId", userId}, {"code", code}});
    const Outcome outcome = co_await send(m_api, "/api/auth/verify-email", body);
    // True only when the body is an object whose "verified" is the JSON boolean true; a string
    // "true" or the number 1 gives false.
    co_return outcome.answer&& outcome.answer->body.isObject() &&
        outcome.answer->body.toObject().value(QStringLiteral("verified")) == QJsonValue(true);
}

} // namespace kivo
