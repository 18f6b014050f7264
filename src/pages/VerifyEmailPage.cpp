#include "pages/VerifyEmailPage.h"

#include "account/AuthStore.h"
#include "core/Async.h"
#include "core/Clock.h"
#include "pages/AuthFrame.h"
#include "pages/AuthPages.h"
#include "pages/PageKit.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QValidator>

namespace kivo {

namespace {

const QColor kInfoGreen(0x4C, 0xAF, 0x50);
const QColor kMutedGrey(0x8A, 0x8A, 0x8E);

// One digit per box: the digits of whatever was typed or pasted, of which the first stays,
// so a pasted code leaves its first digit and a letter leaves the box as it was. A digit
// typed into a filled box replaces the one there.
class SingleDigitValidator : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override {
        const auto isDigit = [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); };
        if (input.size() == 2 && pos >= 1 && pos <= 2 && isDigit(input.at(pos - 1)) &&
            isDigit(input.at(2 - pos))) {
            input = input.at(pos - 1);
            pos = 1;
            return Acceptable;
        }
        QString digit;
        for (const QChar c : std::as_const(input)) {
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
                digit = c;
                break;
            }
        }
        if (!input.isEmpty() && digit.isEmpty()) {
            return Invalid;
        }
        input = digit;
        pos = int(std::min<qsizetype>(pos, input.size()));
        return Acceptable;
    }
};

// The resend text button: a small accent ring while busy, else its label in the accent
// colour when enabled and in grey while the countdown runs.
class ResendButton : public QAbstractButton {
public:
    explicit ResendButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setBusy(bool busy) {
        m_busy = busy;
        update();
    }
    QSize sizeHint() const override { return {200, 36}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_busy) {
            const QRectF ring(width() / 2.0 - 9, height() / 2.0 - 9, 18, 18);
            p.setPen(QPen(colors::accent, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawArc(ring, 90 * 16, 270 * 16);
            return;
        }
        QFont font = p.font();
        font.setPixelSize(14);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(isEnabled() ? colors::accent : kMutedGrey);
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_busy = false;
};

QLineEdit* makeCodeBox(QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setFixedSize(48, 56);
    box->setAlignment(Qt::AlignCenter);
    box->setValidator(new SingleDigitValidator(box));
    box->setInputMethodHints(Qt::ImhDigitsOnly);
    box->setStyleSheet(
        QStringLiteral("QLineEdit { background: #1C1C1E; color: white; border: 1px solid #2A2A2E;"
                       " border-radius: 10px; font-size: 24px; font-weight: 700; }"
                       "QLineEdit:focus { border: 2px solid #F9443A; }"));
    return box;
}

QWidget* iconSquare(QWidget* parent) {
    auto* square = new QLabel(parent);
    square->setObjectName(QStringLiteral("verifyIcon"));
    square->setFixedSize(64, 64);
    square->setAlignment(Qt::AlignCenter);
    square->setAttribute(Qt::WA_StyledBackground);
    square->setStyleSheet(QStringLiteral(
        "#verifyIcon { background: rgba(249, 68, 58, 0.14); border-radius: 16px; }"));
    square->setPixmap(
        lineIcon(LineIcon::emailRead, colors::accent, 34, parent->devicePixelRatioF()));
    return square;
}

} // namespace

VerifyEmailPage::VerifyEmailPage(QString userId, QString email, QString password,
                                 std::shared_ptr<AuthStore> store, Clock& clock, QWidget* parent)
    : QWidget(parent), m_userId(std::move(userId)), m_email(std::move(email)),
      m_password(std::move(password)), m_store(std::move(store)), m_clock(clock) {
    setObjectName(QStringLiteral("verifyEmailPage"));
    QVBoxLayout* column = authFrame(this, 440);
    QWidget* card = column->parentWidget();

    column->addWidget(iconSquare(card), 0, Qt::AlignHCenter);
    column->addWidget(
        plainLabel(QStringLiteral("E-posta Dogrulama"), card,
                   QStringLiteral("color: white; font-size: 24px; font-weight: 700;")),
        0, Qt::AlignHCenter);
    QLabel* hint = plainLabel(
        singleLine(m_email) + QStringLiteral(" adresine gonderilen 6 haneli kodu girin."), card,
        QStringLiteral("color: rgba(255,255,255,0.72); font-size: 14px;"));
    hint->setObjectName(QStringLiteral("verifyHint"));
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(hint);
    QLabel* badge = plainLabel(QStringLiteral("Kod 1 saat gecerlidir"), card,
                               QStringLiteral("color: #F9443A; background: rgba(249, 68, 58, "
                                              "0.12); border-radius: 10px; padding: 4px 12px;"
                                              " font-size: 12px; font-weight: 600;"));
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto* boxes = new QWidget(card);
    auto* row = new QHBoxLayout(boxes);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(8);
    for (int i = 0; i < kCodeLength; ++i) {
        QLineEdit* box = makeCodeBox(boxes);
        box->setObjectName(QStringLiteral("codeBox%1").arg(i));
        connect(box, &QLineEdit::textChanged, this,
                [this, i](const QString& text) { onCodeDigitChanged(i, text); });
        row->addWidget(box);
        m_boxes.append(box);
    }
    column->addWidget(boxes, 0, Qt::AlignHCenter);

    m_verify = new AuthPrimaryButton(QStringLiteral("Dogrula"), card);
    column->addWidget(m_verify);
    auto* resend = new ResendButton(card);
    resend->setObjectName(QStringLiteral("resendButton"));
    m_resend = resend;
    column->addWidget(m_resend);
    m_errorBox = makeErrorBox(m_errorLabel, card);
    column->addWidget(m_errorBox);
    m_infoBox =
        makeMessageBox(LineIcon::check, kInfoGreen, QStringLiteral("infoBox"), m_infoLabel, card);
    column->addWidget(m_infoBox);

    connect(m_verify, &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<VerifyEmailPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitVerificationCode();
            }
        });
    });
    connect(m_resend, &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<VerifyEmailPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->resendVerificationCode();
            }
        });
    });

    startResendCountdown();
}

VerifyEmailPage::~VerifyEmailPage() = default;

void VerifyEmailPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_watchingRoute) {
        return;
    }
    if (Route* route = Route::of(this)) {
        m_watchingRoute = true;
        connect(route, &Route::finished, this, [this] { onClosed(); });
        // Typing can start at once, in the first box.
        m_boxes.first()->setFocus(Qt::OtherFocusReason);
    }
}

void VerifyEmailPage::onClosed() {
    m_closed = true;
    if (m_resendTimer) {
        m_resendTimer->stop();
    }
    if (m_successPause) {
        m_successPause->stop();
    }
}

QString VerifyEmailPage::joinedCode() const {
    QString code;
    for (const QLineEdit* box : m_boxes) {
        code += box->text();
    }
    return code;
}

void VerifyEmailPage::startResendCountdown() {
    m_state.resendSeconds = kResendSeconds;
    if (!m_resendTimer) {
        m_resendTimer = m_clock.createTimer();
    }
    m_resendTimer->stop();
    m_resendTimer->start(std::chrono::seconds(1), false, [this] {
        if (!isShown()) {
            m_resendTimer->stop();
            return;
        }
        m_state.resendSeconds -= 1;
        render();
        if (m_state.resendSeconds <= 0) {
            m_resendTimer->stop();
        }
    });
    render();
}

void VerifyEmailPage::onCodeDigitChanged(int index, const QString& text) {
    if (!text.isEmpty() && index < kCodeLength - 1) {
        m_boxes.at(index + 1)->setFocus(Qt::OtherFocusReason);
    } else if (text.isEmpty() && index > 0) {
        m_boxes.at(index - 1)->setFocus(Qt::OtherFocusReason);
    }
    // Deliberately not gated on a running verification: the newest code is sent, and the
    // later answer decides.
    if (joinedCode().size() == kCodeLength) {
        startTask([self = QPointer<VerifyEmailPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitVerificationCode();
            }
        });
    }
}

QCoro::Task<> VerifyEmailPage::submitVerificationCode() {
    const QString code = joinedCode();
    if (code.size() != kCodeLength) {
        m_state.errorText = QStringLiteral("Lutfen 6 haneli kodu tam girin.");
        render();
        co_return;
    }
    m_state.isVerifying = true;
    m_state.errorText.reset();
    m_state.infoText.reset();
    render();
    QPointer<VerifyEmailPage> self(this);
    const std::shared_ptr<AuthStore> store = m_store;
    bool ok = false;
    try {
        ok = co_await store->verifyEmail(m_userId, code);
    } catch (...) {
        // The button must not stay disabled for the page's life; the error still goes on.
        if (self && self->isShown()) {
            self->m_state.isVerifying = false;
            self->render();
        }
        throw;
    }
    if (!self || !isShown()) {
        co_return;
    }
    m_state.isVerifying = false;
    if (!ok) {
        m_state.errorText = QStringLiteral("Dogrulama kodu gecersiz veya suresi dolmus.");
        render();
        co_return;
    }
    m_state.infoText = QStringLiteral("E-posta basariyla dogrulandi!");
    render();
    if (!m_successPause) {
        m_successPause = m_clock.createTimer();
    }
    m_successPause->start(std::chrono::seconds(1), true, [this] {
        if (!isShown()) {
            return;
        }
        if (Route* route = Route::of(this)) {
            route->complete(true);
        }
    });
}

QCoro::Task<> VerifyEmailPage::resendVerificationCode() {
    if (m_state.resendSeconds >= 1) {
        co_return;
    }
    m_state.isResending = true;
    m_state.errorText.reset();
    render();
    QPointer<VerifyEmailPage> self(this);
    const std::shared_ptr<AuthStore> store = m_store;
    bool ok = false;
    try {
        ok = co_await store->resendVerification(m_email, m_password);
    } catch (...) {
        if (self && self->isShown()) {
            self->m_state.isResending = false;
            self->render();
        }
        throw;
    }
    if (!self || !isShown()) {
        co_return;
    }
    m_state.isResending = false;
    if (ok) {
        m_state.infoText = QStringLiteral("Yeni dogrulama kodu gonderildi.");
        startResendCountdown();
        co_return;
    }
    m_state.errorText = QStringLiteral("Kod gonderilemedi. Tekrar deneyin.");
    render();
}

void VerifyEmailPage::render() {
    m_verify->setBusy(m_state.isVerifying);
    auto* resend = static_cast<ResendButton*>(m_resend);
    resend->setBusy(m_state.isResending);
    resend->setText(m_state.resendSeconds < 1
                        ? QStringLiteral("Kodu tekrar gonder")
                        : QStringLiteral("Tekrar gonder (%1 sn)").arg(m_state.resendSeconds));
    resend->setEnabled(m_state.resendSeconds < 1 && !m_state.isResending);
    m_errorLabel->setText(m_state.errorText.value_or(QString()));
    m_errorBox->setVisible(m_state.errorText.has_value());
    m_infoLabel->setText(m_state.infoText.value_or(QString()));
    m_infoBox->setVisible(m_state.infoText.has_value());
}

} // namespace kivo
