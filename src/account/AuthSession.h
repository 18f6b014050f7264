#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace kivo {

// What a successful sign-in keeps.
struct AuthSession {
    QString accessToken;
    QString fullName; // "" when the answer has none
};

struct LoginResult {
    std::optional<AuthSession> session;
    bool needsVerification = false;
    std::optional<QString> userId;
    std::optional<QString> email;
    std::optional<QString> message;
};

struct RegisterResult {
    bool success = false;
    std::optional<QString> userId;
    std::optional<QString> message;
};

struct ForgotPasswordResult {
    bool success = false;
    std::optional<QString> token;
    std::optional<QString> message;
};

// The one rule for values read from an auth answer: absent or null is none, a text is
// itself, anything else its JSON text form (42 -> "42", true -> "true").
std::optional<QString> jsonText(const QJsonObject& object, const char* key);

// None unless "accessToken" holds a text.
std::optional<AuthSession> parseAuthSession(const QJsonObject& object);

// The claims of a JWT for display only; every failure (no dot, bad base64url, invalid
// UTF-8, a payload that is not an object) gives an empty object. The signature is never
// looked at.
QJsonObject decodeJwtClaims(const std::optional<QString>& token);
// The same claims as the payload's own JSON text (UTF-8), keys in the token's order; none
// where decodeJwtClaims gives an empty object for a failure.
std::optional<QByteArray> decodeJwtPayload(const std::optional<QString>& token);

// Sets currentAccessToken before anything else, so a caller that does not wait already
// sees it. With a non-empty token it stores the protected token and the name; otherwise it
// removes the token, the name and the photo path, attempting all three even when one
// fails, and then rethrows the first failure.
QCoro::Task<> saveSession(std::optional<QString> token, QString fullName = {});
// Stores a non-empty path, removes the key otherwise.
QCoro::Task<> saveProfilePhotoPath(std::optional<QString> path);
std::optional<QString> readStoredFullName();
std::optional<QString> readStoredProfilePhotoPath();

} // namespace kivo
