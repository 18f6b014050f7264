#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>

namespace kivo {

class Clock;

// A failed Google sign-in. Each kind is a class of its own; its name is what the user reads
// after "Google girisi basarisiz: ".
class GoogleSignInError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    virtual const char* className() const noexcept { return "GoogleSignInError"; }
};
// Endpoints or client id missing, or an endpoint in plain http off the loopback address.
class GoogleSignInNotConfigured : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInNotConfigured"; }
};
// The provider answered the authorisation with an error (the user declined, ...).
class GoogleSignInDenied : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInDenied"; }
};
// The provider refused to exchange the code for tokens.
class GoogleSignInTokenRefused : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInTokenRefused"; }
};
class GoogleSignInTimedOut : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInTimedOut"; }
};
class GoogleSignInCancelled : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInCancelled"; }
};
// The system browser could not be opened for the provider's page.
class GoogleSignInBrowserFailed : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInBrowserFailed"; }
};
// The loopback listener could not be opened.
class GoogleSignInListenFailed : public GoogleSignInError {
public:
    using GoogleSignInError::GoogleSignInError;
    const char* className() const noexcept override { return "GoogleSignInListenFailed"; }
};

// The class name of an error as written in our code: no namespace, not mangled.
QString errorClassName(const std::exception& error);

struct GoogleSignInConfig {
    QString authorizationUrl;
    QString tokenUrl;
    QString clientId;
    QString clientSecret; // only where the provider wants one
};

// The build's values (CMake cache variables), each replaced by its preference when that
// is set and not blank.
GoogleSignInConfig googleSignInConfig();
// Why the configuration cannot be used; empty when it can.
QString googleSignInConfigProblem(const GoogleSignInConfig& config);

// Initialisation and interactive authentication of a Google account. A success hands
// nothing over: the provider's tokens are dropped where they arrive.
class GoogleSignIn : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Reads the configuration only (start-up stays quiet); never talks to anyone.
    virtual QCoro::Task<> initialize() = 0;
    // Throws a GoogleSignInError subclass for every failure.
    virtual QCoro::Task<> authenticate() = 0;
    // Ends a running authentication with GoogleSignInCancelled.
    virtual void cancel() = 0;
};

// OAuth 2.0 authorisation code with PKCE (S256) in the system browser, the answer taken on
// 127.0.0.1. The browser opener is handed in (the system browser in the product); it tells
// whether a browser took the address, and a refusal ends the attempt at once.
class OAuthGoogleSignIn : public GoogleSignIn {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes kDefaultTimeout{5};
    using BrowserOpener = std::function<bool(const QUrl&)>;

    OAuthGoogleSignIn(BrowserOpener openBrowser, Clock& clock, QObject* parent = nullptr);
    ~OAuthGoogleSignIn() override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    // The loopback port of the running flow (0 when none listens).
    quint16 listeningPort() const;

    QCoro::Task<> initialize() override;
    QCoro::Task<> authenticate() override;
    void cancel() override;

private:
    class Flow;
    BrowserOpener m_openBrowser;
    Clock& m_clock;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    GoogleSignInConfig m_config;
    // The running flow deletes itself once it ended, which may come before the coroutine
    // that awaits it resumes and lets go of it.
    QPointer<Flow> m_flow;
};

} // namespace kivo
