#pragma once

#include "account/AuthSession.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace kivo {

class AuthApi;
class GoogleSignIn;

// The file-open dialog for one image file; tests answer it. None when cancelled.
class ProfilePhotoPicker {
public:
    virtual ~ProfilePhotoPicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickImageFile() = 0;
};

// Whether the caller of a login still wants its answer (its page is shown, it is the
// newest attempt there). An answer nobody wants saves nothing.
using StillWanted = std::function<bool()>;

// The observable account state (full name, profile photo path) and the account actions.
// Every action changes the observables at most once, with one profileChanged().
class AuthStore : public QObject {
    Q_OBJECT
public:
    // `picker` may be null (then picking a photo changes nothing).
    AuthStore(AuthApi& api, GoogleSignIn& googleSignIn, ProfilePhotoPicker* picker,
              QObject* parent = nullptr);
    ~AuthStore() override;

    const std::optional<QString>& fullName() const { return m_fullName; }
    const std::optional<QString>& profilePhotoPath() const { return m_profilePhotoPath; }
    bool googleSignInReady() const { return m_googleSignInReady; }
    void setPhotoPicker(ProfilePhotoPicker* picker) { m_picker = picker; }

    QCoro::Task<> loadStoredProfile();
    QCoro::Task<> ensureGoogleSignInInitialized();
    // A session is stored, and the name set, only when the answer is still wanted and no
    // newer login started meanwhile: the newest attempt decides which account is in force.
    // A session that cannot be written is in force for this run anyway (the token is set
    // first); the failure is logged.
    QCoro::Task<LoginResult> login(QString email, QString password, StillWanted wanted = {});
    QCoro::Task<RegisterResult> registerAccount(QString email, QString fullName, QString password);
    QCoro::Task<LoginResult> signInWithGoogle();
    // Ends a running Google sign-in (its page closed).
    void cancelGoogleSignIn();
    QCoro::Task<ForgotPasswordResult> forgotPassword(QString email);
    QCoro::Task<bool> resetPassword(QString token, QString newPassword);
    // Virtual so page tests can stand in a store whose call throws.
    virtual QCoro::Task<bool> resendVerification(QString email, QString password);
    virtual QCoro::Task<bool> verifyEmail(QString userId, QString code);
    // Clears the token before its first suspension; resets both observables even when a
    // removal fails, then rethrows that failure.
    QCoro::Task<> logout();
    QCoro::Task<bool> pickProfilePhoto();
    QCoro::Task<> removeProfilePhoto();

Q_SIGNALS:
    void profileChanged();

private:
    void setProfile(std::optional<QString> fullName, std::optional<QString> photoPath);

    AuthApi& m_api;
    GoogleSignIn& m_google;
    ProfilePhotoPicker* m_picker;
    std::optional<QString> m_fullName;
    std::optional<QString> m_profilePhotoPath;
    bool m_googleSignInReady = false;
    quint64 m_loginGeneration = 0;
};

} // namespace kivo
