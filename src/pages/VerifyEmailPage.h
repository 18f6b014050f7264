#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace kivo {

class AuthPrimaryButton;
class AuthStore;
class Clock;
class Timer;

struct VerifyEmailPageState {
    bool isVerifying = false;
    bool isResending = false;
    std::optional<QString> errorText; // red box
    std::optional<QString> infoText;  // green box
    int resendSeconds = 0;            // until a new code may be asked for
};

// Asks for the six-digit code sent to a new or unverified address. Its route ends with
// true once the server confirmed the code (after a 1 s pause), with none by the back arrow.
// The password is only used for a resend and lives in this object alone.
class VerifyEmailPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCodeLength = 6;
    static constexpr int kResendSeconds = 60;

    VerifyEmailPage(QString userId, QString email, QString password,
                    std::shared_ptr<AuthStore> store, Clock& clock, QWidget* parent = nullptr);
    ~VerifyEmailPage() override;

    const VerifyEmailPageState& state() const { return m_state; }
    QString joinedCode() const;
    QLineEdit* codeBox(int index) const { return m_boxes.at(index); }
    AuthPrimaryButton* verifyButton() const { return m_verify; }
    QAbstractButton* resendButton() const { return m_resend; }
    QWidget* errorBox() const { return m_errorBox; }
    QWidget* infoBox() const { return m_infoBox; }
    // False once the route ended: from then on timers are stopped and answers dropped.
    bool isShown() const { return !m_closed; }

    void startResendCountdown();
    void onCodeDigitChanged(int index, const QString& text);
    QCoro::Task<> submitVerificationCode();
    QCoro::Task<> resendVerificationCode();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void onClosed();

    const QString m_userId;
    const QString m_email;
    const QString m_password;
    std::shared_ptr<AuthStore> m_store;
    Clock& m_clock;
    VerifyEmailPageState m_state;
    std::unique_ptr<Timer> m_resendTimer;
    std::unique_ptr<Timer> m_successPause;
    bool m_closed = false;
    bool m_watchingRoute = false;

    QList<QLineEdit*> m_boxes;
    AuthPrimaryButton* m_verify;
    QAbstractButton* m_resend;
    QWidget* m_errorBox;
    QLabel* m_errorLabel;
    QWidget* m_infoBox;
    QLabel* m_infoLabel;
};

} // namespace kivo
