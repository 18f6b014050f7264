/*
 * Holds the observable name and photo path and runs the account actions on top of AuthApi,
 * GoogleSignIn, the photo picker and the session storage functions. Each coroutine keeps a
 * QPointer to the store and checks it after a suspension, so an answer that arrives after the
 * store is gone changes nothing. Each login takes a generation number, and a newer login or a
 * logout raises it. Only the newest, still-wanted login answer is saved.
 */
#include "account/AuthStore.h"

#include "account/AuthApi.h"
#include "account/GoogleSignIn.h"
#include "core/Async.h"

#include <QLoggingCategory>
#include <QPointer>

#include <exception>

Q_LOGGING_CATEGORY(lcAuthStore, "kivo.account.store")

namespace kivo {

AuthStore::AuthStore(AuthApi& api, GoogleSignIn& googleSignIn, ProfilePhotoPicker* picker,
                     QObject* parent)
    : QObject(parent), m_api(api), m_google(googleSignIn), m_picker(picker) {}

AuthStore::~AuthStore() = default;

// Comparing both values first keeps an action that changes nothing from emitting profileChanged.
void AuthStore::setProfile(std::optional<QString> fullName, std::optional<QString> photoPath) {
    if (fullName == m_fullName && photoPath == m_profilePhotoPath) {
        return;
    }
    m_fullName = std::move(fullName);
    m_profilePhotoPath = std::move(photoPath);
    Q_EMIT profileChanged();
}

QCoro::Task<> AuthStore::loadStoredProfile() {
    std::optional<QString> name = readStoredFullName();
    setProfile(std::move(name), readStoredProfilePhotoPath());
    // Google initialization runs on its own and is not awaited; the captured QPointer skips it if
    // the store is already gone when it starts.
    startTask([self = QPointer<AuthStore>(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->ensureGoogleSignInInitialized();
        }
    });
    co_return;
}

QCoro::Task<> AuthStore::ensureGoogleSignInInitialized() {
    // The flag is set only after initialize completes, so a failed initialization is tried again
    // on the next call; two calls made before the first finishes both initialize.
    if (m_googleSignInReady) {
        co_return;
    }
    QPointer<AuthStore> self(this);
    co_await m_google.initialize();
    if (self) {
        m_googleSignInReady = true;
    }
}

QCoro::Task<LoginResult> AuthStore::login(QString email, QString password, StillWanted wanted) {
    // Raised before the request, so a login or logout started while this one waits changes the
    // number. For example, login A takes 1 and login B takes 2. A's answer then sees 2 and is
    // returned but not saved.
    const quint64 generation = ++m_loginGeneration;
    QPointer<AuthStore> self(this);
    LoginResult result = co_await m_api.postLogin(std::move(email), std::move(password));
    // A failed answer is returned as it is, with nothing stored.
    if (!self || !result.session) {
        co_return result;
    }
    if (generation != m_loginGeneration || (wanted && !wanted())) {
        qCInfo(lcAuthStore) << "[AuthStore] a sign-in answer nobody waits for any more is dropped";
        co_return result;
    }
    const AuthSession session = *result.session;
    // Only std::exception failures are logged and passed over; any other exception reaches the
    // caller.
    try {
        co_await saveSession(session.accessToken, session.fullName);
    } catch (const std::exception& e) {
        qCWarning(lcAuthStore).noquote()
            << "[AuthStore] the session is in force but could not be stored:" << e.what();
    }
    // Keeps the current photo path and sets only the name.
    if (self) {
        setProfile(session.fullName, m_profilePhotoPath);
    }
    co_return result;
}

QCoro::Task<RegisterResult> AuthStore::registerAccount(QString email, QString fullName,
                                                       QString password) {
    co_return co_await m_api.postRegister(std::move(email), std::move(fullName),
                                          std::move(password));
}

QCoro::Task<LoginResult> AuthStore::signInWithGoogle() {
    QPointer<AuthStore> self(this);
    LoginResult result;
    // Only std::exception failures become a message, built from the error's short class name; the
    // result has no session either way.
    try {
        co_await ensureGoogleSignInInitialized();
        if (!self) {
            co_return result;
        }
        co_await m_google.authenticate();
        // The server takes no Google credential, so a success has nothing to hand over:
        // no session and no message.
    } catch (const std::exception& e) {
        result.message = QStringLiteral("Google girisi basarisiz: ") + errorClassName(e);
    }
    co_return result;
}

void AuthStore::cancelGoogleSignIn() {
    m_google.cancel();
}

QCoro::Task<ForgotPasswordResult> AuthStore::forgotPassword(QString email) {
    co_return co_await m_api.postForgotPassword(std::move(email));
}

QCoro::Task<bool> AuthStore::resetPassword(QString token, QString newPassword) {
    co_return co_await m_api.postResetPassword(std::move(token), std::move(newPassword));
}

QCoro::Task<bool> AuthStore::resendVerification(QString email, QString password) {
    co_return co_await m_api.postResendVerification(std::move(email), std::move(password));
}

QCoro::Task<bool> AuthStore::verifyEmail(QString userId, QString code) {
    co_return co_await m_api.postVerifyEmail(std::move(userId), std::move(code));
}

QCoro::Task<> AuthStore::logout() {
    // A login still waiting for its answer must not sign the user back in.
    ++m_loginGeneration;
    // The failure is held so that both observables are cleared before it reaches the caller.
    std::exception_ptr failure;
    try {
        co_await saveSession(std::nullopt);
    } catch (...) {
        failure = std::current_exception();
    }
    setProfile(std::nullopt, std::nullopt);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Returns true only when a non-empty path was chosen and stored. A failure to store propagates and
// leaves the observables unchanged.
QCoro::Task<bool> AuthStore::pickProfilePhoto() {
    if (!m_picker) {
        co_return false;
    }
    QPointer<AuthStore> self(this);
    const std::optional<QString> path = co_await m_picker->pickImageFile();
    if (!self || !path || path->isEmpty()) {
        co_return false;
    }
    co_await saveProfilePhotoPath(*path);
    if (self) {
        setProfile(m_fullName, *path);
    }
    co_return true;
}

QCoro::Task<> AuthStore::removeProfilePhoto() {
    QPointer<AuthStore> self(this);
    // The stored path is cleared first, so a storage failure propagates before the observable
    // changes.
    co_await saveProfilePhotoPath(std::nullopt);
    if (self) {
        setProfile(m_fullName, std::nullopt);
    }
}

} // namespace kivo
