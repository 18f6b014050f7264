#pragma once

#include "ui/LineIcons.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kivo {

class AuthStore;

// The e-mail test of the registration: ASCII letters, digits and _ . + - before the at
// sign, then labels of letters, digits, _ and - each followed by a dot, then a last label
// of at least 2 such characters. Case-sensitive, against the whole trimmed text.
const QRegularExpression& emailPattern();

// The full-width primary button of the account pages: accent gradient, a white progress
// ring in place of the label while busy.
class AuthPrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    AuthPrimaryButton(const QString& label, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override { return {340, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_busy = false;
};

// The outlined button of the account pages, with an optional Google mark.
class AuthOutlineButton : public QAbstractButton {
    Q_OBJECT
public:
    AuthOutlineButton(const QString& label, bool googleMark, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {340, 50}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_googleMark;
};

// What the sign-in and registration pages share: the dark frame with its card and brand
// header, the fields, the busy primary button, the Google button with its attempt, and the
// error box under the form.
class AuthFormPage : public QWidget {
    Q_OBJECT
public:
    ~AuthFormPage() override;

    QAbstractButton* googleButton() const { return m_google; }
    QWidget* errorBox() const { return m_errorBox; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }

protected:
    AuthFormPage(const QString& subtitle, QWidget* parent);

    QVBoxLayout* column() const { return m_column; }
    QWidget* card() const { return m_card; }
    QLineEdit* addField(const QString& label, LineIcon icon, bool obscured);
    AuthPrimaryButton* addPrimaryButton(const QString& label);
    // The Google button and, below it, the error box.
    void addGoogleButton(const QString& label);
    // Buttons besides the primary and the Google one that wait while the form is busy.
    void lockWhileLoading(QAbstractButton* button) { m_lockedWhileLoading.append(button); }

    void setLoading(bool loading);
    void setError(std::optional<QString> text);
    void closeWithSuccess();
    // A Google attempt: closes with true on a session, else shows its message or `fallback`.
    QCoro::Task<> submitGoogle(const char* who, QString fallback);
    QCoro::Task<> verifyThenSignIn(quint64 attempt, QString userId, QString shownEmail,
                                   QString email, QString password);

    quint64 m_attempt = 0;

private:
    QVBoxLayout* m_column;
    QWidget* m_card;
    AuthPrimaryButton* m_primary = nullptr;
    QAbstractButton* m_google = nullptr;
    QWidget* m_errorBox = nullptr;
    QLabel* m_errorLabel = nullptr;
    QList<QAbstractButton*> m_lockedWhileLoading;
    bool m_loading = false;
    std::optional<QString> m_errorText;
    bool m_googleRunning = false;
    quint64 m_googleAttempt = 0;
};

// The sign-in page. Closes with true only after a session was obtained.
class LoginPage : public AuthFormPage {
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QAbstractButton* forgotButton() const { return m_forgot; }
    AuthPrimaryButton* loginButton() const { return m_login; }

    QCoro::Task<> submitLogin();
    QCoro::Task<> submitGoogleLogin();
    QCoro::Task<> showResetPasswordDialog();

private:
    QLineEdit* m_email;
    QLineEdit* m_password;
    QAbstractButton* m_forgot;
    AuthPrimaryButton* m_login;
};

// The registration page. Closes with true only after a session was obtained.
class RegisterPage : public AuthFormPage {
    Q_OBJECT
public:
    explicit RegisterPage(QWidget* parent = nullptr);

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    AuthPrimaryButton* registerButton() const { return m_register; }

    QCoro::Task<> submitRegistration();
    QCoro::Task<> submitGoogleSignUp();

private:
    QLineEdit* m_name;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    AuthPrimaryButton* m_register;
};

// The modal reset dialog of the sign-in page: asks for a reset token, sets a new password.
class ResetPasswordDialog : public QWidget {
    Q_OBJECT
public:
    explicit ResetPasswordDialog(const QString& email, QWidget* parent = nullptr);

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* tokenField() const { return m_token; }
    QLineEdit* newPasswordField() const { return m_newPassword; }
    QAbstractButton* closeButton() const { return m_close; }
    QAbstractButton* requestButton() const { return m_request; }
    QAbstractButton* changeButton() const { return m_change; }
    QLabel* messageLabel() const { return m_message; }
    bool isBusy() const { return m_busy; }
    std::optional<QString> dialogMessage() const { return m_dialogMessage; }

    QCoro::Task<> requestResetToken();
    QCoro::Task<> submitNewPassword();

private:
    void setBusy(bool busy);
    void setMessage(std::optional<QString> text);

    QLineEdit* m_email;
    QLineEdit* m_token;
    QLineEdit* m_newPassword;
    QAbstractButton* m_close;
    QAbstractButton* m_request;
    QAbstractButton* m_change;
    QLabel* m_message;
    bool m_busy = false;
    std::optional<QString> m_dialogMessage;
    quint64 m_attempt = 0;
};

// The card of the landing page that leads a signed-out user to sign-in or registration.
class LoginPromptCard : public QWidget {
    Q_OBJECT
public:
    explicit LoginPromptCard(std::function<void()> onLoggedIn, QWidget* parent = nullptr);
    QAbstractButton* signInButton() const { return m_signIn; }
    QAbstractButton* createButton() const { return m_create; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> open(QWidget* page);

    std::function<void()> m_onLoggedIn;
    QAbstractButton* m_signIn;
    QAbstractButton* m_create;
};

// The route of the shell's sign-in page: fade and slide in 280 ms, out 220 ms.
inline constexpr int kLoginRouteInMs = 280;
inline constexpr int kLoginRouteOutMs = 220;

} // namespace kivo
