#pragma once

#include "account/AuthSession.h"

#include <QString>

#include <QCoroTask>

namespace kivo {

class ApiClient;

// The six /api/auth endpoints over the shared client. Each answer becomes a result record;
// an ApiError (no answer, a status outside 2xx) is one of the results, never thrown. Any
// other error reaches the caller.
class AuthApi {
public:
    explicit AuthApi(ApiClient& apiClient) : m_api(apiClient) {}

    QCoro::Task<LoginResult> postLogin(QString email, QString password);
    QCoro::Task<RegisterResult> postRegister(QString email, QString fullName, QString password);
    QCoro::Task<ForgotPasswordResult> postForgotPassword(QString email);
    QCoro::Task<bool> postResetPassword(QString token, QString newPassword);
    QCoro::Task<bool> postResendVerification(QString email, QString password);
    QCoro::Task<bool> postVerifyEmail(QString userId, QString code);

private:
    ApiClient& m_api;
};

} // namespace kivo
