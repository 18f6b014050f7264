#pragma once

#include <QAbstractButton>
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

// The sign-in page. Closes with true only after a session was obtained.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(QWidget* parent = nullptr);
    ~LoginPage() override;

    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QAbstractButton* forgotButton() const { return m_forgot; }
    AuthPrimaryButton* loginButton() const { return m_login; }
    QAbstractButton* googleButton() const { return m_google; }
    QWidget* errorBox() const { return m_errorBox; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }

    QCoro::Task<> submitLogin();
    QCoro::Task<> submitGoogleLogin();
    QCoro::Task<> showResetPasswordDialog();

private:
    void setLoading(bool loading);
    void setError(std::optional<QString> text);
    void closeWithSuccess();

    QLineEdit* m_email;
    QLineEdit* m_password;
    QAbstractButton* m_forgot;
    AuthPrimaryButton* m_login;
    QAbstractButton* m_google;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    bool m_loading = false;
    std::optional<QString> m_errorText;
    quint64 m_attempt = 0;
    bool m_googleRunning = false;
};

// The registration page. Closes with true only after a session was obtained.
class RegisterPage : public QWidget {
    Q_OBJECT
public:
    explicit RegisterPage(QWidget* parent = nullptr);
    ~RegisterPage() override;

    QLineEdit* nameField() const { return m_name; }
    QLineEdit* emailField() const { return m_email; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* confirmField() const { return m_confirm; }
    AuthPrimaryButton* registerButton() const { return m_register; }
    QAbstractButton* googleButton() const { return m_google; }
    bool isLoading() const { return m_loading; }
    std::optional<QString> errorText() const { return m_errorText; }

    QCoro::Task<> submitRegistration();
    QCoro::Task<> submitGoogleSignUp();

private:
    void setLoading(bool loading);
    void setError(std::optional<QString> text);

    QLineEdit* m_name;
    QLineEdit* m_email;
    QLineEdit* m_password;
    QLineEdit* m_confirm;
    AuthPrimaryButton* m_register;
    QAbstractButton* m_google;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    bool m_loading = false;
    std::optional<QString> m_errorText;
    quint64 m_attempt = 0;
    bool m_googleRunning = false;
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
