/*
 * Builds the account pages: sign-in, registration, the password-reset dialog, and the card that
 * opens the first two. Both form pages derive from AuthFormPage, which places fields, a gradient
 * primary button, a Google outline button and an error box in the AuthFrame card. Every submission
 * bumps a counter and, after each await, checks it together with a QPointer to the page, so an
 * answer for a deleted page or a superseded attempt changes nothing. Success completes the page's
 * route with true, and LoginPromptCard calls its callback only on that result.
 */
#include "pages/AuthPages.h"

#include "account/AuthStore.h"
#include "core/Async.h"
#include "core/ServiceLocator.h"
#include "pages/AuthFrame.h"
#include "pages/PageKit.h"
#include "pages/SectionPages.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

// Warnings from these pages go to this category, so they can be filtered as a group.
Q_LOGGING_CATEGORY(lcAuthPages, "kivo.pages.auth")

namespace kivo {

namespace {

// Looked up on each call rather than held, so each attempt uses whatever store the locator holds
// at that moment.
std::shared_ptr<AuthStore> authStore() {
    return ServiceLocator::instance().get<AuthStore>();
}

// The label doubles as placeholder and accessible name, the icon sits at the leading edge, and
// `obscured` switches to password echo; the minimum height of 50 matches the buttons' fixed
// height.
QLineEdit* authField(const QString& label, LineIcon icon, bool obscured, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->addAction(lineQIcon(icon, QColor(255, 255, 255, 160), 20), QLineEdit::LeadingPosition);
    if (obscured) {
        field->setEchoMode(QLineEdit::Password);
    }
    field->setMinimumHeight(50);
    field->setStyleSheet(
        // The obscuring character is "•" (8226), whatever the style would draw.
        QStringLiteral("QLineEdit { background: #1C1C1E; color: white; border: 1px solid #2A2A2E;"
                       " border-radius: 10px; padding: 0 12px; font-size: 15px;"
                       " lineedit-password-character: 8226; }"
                       "QLineEdit:focus { border: 2px solid #F9443A; }"));
    return field;
}

// Logo, brand name and subtitle, centred. initUiResources runs first so the resource path of the
// logo resolves; if the logo still fails to load, a transparent 64-pixel square keeps the layout
// unchanged.
QWidget* brandHeader(const QString& subtitle, QWidget* parent) {
    initUiResources();
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* logo = new QLabel(header);
    logo->setObjectName(QStringLiteral("authLogo"));
    const qreal dpr = header->devicePixelRatioF();
    QPixmap source(QStringLiteral(":/assets/images/logo.png"));
    // Sized in physical pixels with the ratio set, so it shows as 64 logical pixels; at a ratio of
    // 2 the pixmap is 128 by 128.
    QPixmap rounded(QSize(64, 64) * dpr);
    rounded.setDevicePixelRatio(dpr);
    rounded.fill(Qt::transparent);
    if (!source.isNull()) {
        QPainter p(&rounded);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, 64, 64), 14, 14);
        p.setClipPath(clip);
        p.drawPixmap(QRectF(0, 0, 64, 64), source, QRectF(source.rect()));
    }
    logo->setPixmap(rounded);
    logo->setFixedSize(64, 64);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    QLabel* brand = plainLabel(QStringLiteral("KIVO"), header,
                               QStringLiteral("color: white; font-size: 30px; font-weight: 800;"));
    QFont font = brand->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
    brand->setFont(font);
    column->addWidget(brand, 0, Qt::AlignHCenter);
    column->addWidget(plainLabel(subtitle, header,
                                 QStringLiteral("color: rgba(255,255,255,0.7); font-size: 15px;")),
                      0, Qt::AlignHCenter);
    column->addSpacing(12);
    return header;
}

// Angles are in Qt's sixteenths of a degree, counter-clockwise from three o'clock. The four spans
// 40–140, 140–210, 210–320 and 320–360 cover 320 degrees and leave the 0–40 gap where the crossbar
// enters.
void paintGoogleMark(QPainter& p, const QRectF& box) {
    // Our own drawing: a ring in four colours with the crossbar.
    const QRectF ring = box.adjusted(2, 2, -2, -2);
    // The stroke is 22% of the ring's width, and arcBox is inset by half a stroke so the stroke's
    // outer edge meets the ring; for a 20-wide box the ring is 16, w is 3.52 and arcBox is 12.48.
    const qreal w = ring.width() * 0.22;
    const QRectF arcBox = ring.adjusted(w / 2, w / 2, -w / 2, -w / 2);
    auto arc = [&](const QColor& color, int start, int span) {
        p.setPen(QPen(color, w, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(arcBox, start * 16, span * 16);
    };
    arc(QColor(0xEA, 0x43, 0x35), 40, 100);
    arc(QColor(0xFB, 0xBC, 0x05), 140, 70);
    arc(QColor(0x34, 0xA8, 0x53), 210, 110);
    arc(QColor(0x42, 0x85, 0xF4), 320, 40);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x42, 0x85, 0xF4));
    // From the centre to half a stroke past the arc's right side, w tall and centred on the
    // horizontal axis, so it joins the blue arc.
    p.drawRect(
        QRectF(arcBox.center().x(), arcBox.center().y() - w / 2, arcBox.width() / 2 + w / 2, w));
}

// A login answer is for this page only while it is shown and no newer attempt started.
StillWanted stillWanted(QWidget* widget, const quint64* counter, quint64 attempt) {
    QPointer<QWidget> page(widget);
    // `page` is tested first, so the counter, a member of that page, is read only while the page
    // lives; it is read at call time, so a later increment of the counter makes the callback
    // return false.
    return [page, counter, attempt] { return page && *counter == attempt; };
}

// A Google attempt whose failures, of any kind, come back as a result without a session.
QCoro::Task<LoginResult> googleAttemptResult(const char* who) {
    // Returned unchanged when an exception is caught, so the caller handles a failure and a
    // refusal the same way.
    LoginResult result;
    try {
        const std::shared_ptr<AuthStore> store = authStore();
        result = co_await store->signInWithGoogle();
    } catch (const std::exception& e) {
        qCWarning(lcAuthPages).noquote() << who << "Google sign-in failed:" << e.what();
    }
    co_return result;
}

} // namespace

const QRegularExpression& emailPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9_.+-]+@([A-Za-z0-9_-]+\\.)+[A-Za-z0-9_-]{2,}$"));
    return pattern;
}

// --- buttons ---

AuthPrimaryButton::AuthPrimaryButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Disabled while busy yet still painted in the accent colours, because paintEvent accepts m_busy
// as well as isEnabled.
void AuthPrimaryButton::setBusy(bool busy) {
    m_busy = busy;
    setEnabled(!busy);
    update();
}

void AuthPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(rect().topLeft(), rect().topRight());
    if (isEnabled() || m_busy) {
        fill.setColorAt(0, colors::accent);
        fill.setColorAt(1, colors::accentSecond);
    } else {
        fill.setColorAt(0, colors::disabled);
        fill.setColorAt(1, colors::disabledSecond);
    }
    // Pressing dims only the fill; opacity goes back to 1 before the spinner or the label is
    // drawn.
    if (isDown()) {
        p.setOpacity(0.85);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
    p.setOpacity(1);
    if (m_busy) {
        // While busy, a 22-pixel ring, drawn three quarters round from twelve o'clock and centred,
        // replaces the label.
        const QRectF ring(width() / 2.0 - 11, height() / 2.0 - 11, 22, 22);
        p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(ring.adjusted(1, 1, -1, -1), 90 * 16, 270 * 16);
        return;
    }
    QFont font = p.font();
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

AuthOutlineButton::AuthOutlineButton(const QString& label, bool googleMark, QWidget* parent)
    : QAbstractButton(parent), m_googleMark(googleMark) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AuthOutlineButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.45);
    p.setPen(QPen(QColor(255, 255, 255, isDown() ? 120 : 70), 1.2));
    p.setBrush(QColor(255, 255, 255, underMouse() ? 14 : 0));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 12, 12);
    QFont font = p.font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    // The text and the optional mark, which takes 20 pixels plus 10 of gap (30 in all), are
    // centred as one group; a 300-wide button with 150-wide text starts the group at x = 60.
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const int markWidth = m_googleMark ? 30 : 0;
    const qreal x = (width() - textWidth - markWidth) / 2.0;
    if (m_googleMark) {
        paintGoogleMark(p, QRectF(x, height() / 2.0 - 10, 20, 20));
    }
    p.setPen(Qt::white);
    p.drawText(QRectF(x + markWidth, 0, textWidth + 2, height()), Qt::AlignVCenter, text());
}

// --- AuthFormPage ---

AuthFormPage::AuthFormPage(const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_column(authFrame(this)), m_card(m_column->parentWidget()) {
    // m_card is the widget holding the column that authFrame returned, so the header and every
    // field added later go inside the card.
    m_column->addWidget(brandHeader(subtitle, m_card));
}

// m_googleRunning is cleared only when the newest Google attempt ends, so it is still set while
// any attempt may be out; the store is asked to cancel it because no page will receive its answer.
AuthFormPage::~AuthFormPage() {
    if (m_googleRunning) {
        authStore()->cancelGoogleSignIn();
    }
}

QLineEdit* AuthFormPage::addField(const QString& label, LineIcon icon, bool obscured) {
    QLineEdit* field = authField(label, icon, obscured, m_card);
    m_column->addWidget(field);
    return field;
}

AuthPrimaryButton* AuthFormPage::addPrimaryButton(const QString& label) {
    m_primary = new AuthPrimaryButton(label, m_card);
    m_column->addWidget(m_primary);
    return m_primary;
}

void AuthFormPage::addGoogleButton(const QString& label) {
    m_google = new AuthOutlineButton(label, true, m_card);
    m_column->addWidget(m_google);
    // The error box is created with the Google button, so setError works only after
    // addGoogleButton has run; both pages here call it.
    m_errorBox = makeErrorBox(m_errorLabel, m_card);
    m_column->addWidget(m_errorBox);
}

// Needs both addPrimaryButton and addGoogleButton to have run; buttons registered through
// lockWhileLoading follow the same state.
void AuthFormPage::setLoading(bool loading) {
    m_loading = loading;
    m_primary->setBusy(loading);
    m_google->setEnabled(!loading);
    for (QAbstractButton* button : std::as_const(m_lockedWhileLoading)) {
        button->setEnabled(!loading);
    }
}

// nullopt hides the box; any text, even an empty one, shows it.
void AuthFormPage::setError(std::optional<QString> text) {
    m_errorText = std::move(text);
    m_errorLabel->setText(m_errorText.value_or(QString()));
    m_errorBox->setVisible(m_errorText.has_value());
}

// Does nothing when the page was not opened as a route.
void AuthFormPage::closeWithSuccess() {
    if (Route* route = Route::of(this)) {
        route->complete(true);
    }
}

// Uses two counters. m_attempt is shared with the e-mail forms, so any later submission makes this
// result stale. m_googleAttempt counts only Google attempts and decides which attempt clears
// m_googleRunning. For example, after Google attempt 1 and then e-mail attempt 2, attempt 1's
// answer clears the flag and is otherwise dropped.
QCoro::Task<> AuthFormPage::submitGoogle(const char* who, QString fallback) {
    QPointer<AuthFormPage> self(this);
    const quint64 attempt = ++m_attempt;
    const quint64 googleAttempt = ++m_googleAttempt;
    setLoading(true);
    setError(std::nullopt);
    m_googleRunning = true;
    const LoginResult result = co_await googleAttemptResult(who);
    // The page was deleted during the wait, so none of its members may be touched.
    if (!self) {
        co_return;
    }
    // An older attempt ends as soon as a newer one starts; the newer one still runs.
    if (googleAttempt == m_googleAttempt) {
        m_googleRunning = false;
    }
    if (attempt != m_attempt) {
        co_return;
    }
    if (result.session) {
        closeWithSuccess();
        co_return;
    }
    setLoading(false);
    // The store's message when it gives one, otherwise the caller's fallback.
    setError(result.message.value_or(fallback));
}

// The second half of a sign-in or registration whose address is not verified yet: the
// verification page, then the same e-mail and password again. Closes with true on a
// session; otherwise the form is usable again, without a message.
QCoro::Task<> AuthFormPage::verifyThenSignIn(quint64 attempt, QString userId, QString shownEmail,
                                             QString email, QString password) {
    QPointer<AuthFormPage> self(this);
    Navigator* navigator = Navigator::of(this);
    // The verification page shows `shownEmail`; the repeated sign-in below uses `email` as it was
    // typed.
    QWidget* verify = sectionpages::verifyEmailPage(userId, shownEmail, password);
    // Waits until the verification page closes; only a result that converts to true counts as
    // verified.
    const RouteResult verified = co_await navigator->pushForResult(verify);
    if (!self || m_attempt != attempt) {
        co_return;
    }
    if (verified && verified->toBool()) {
        const std::shared_ptr<AuthStore> store = authStore();
        StillWanted wanted = stillWanted(this, &m_attempt, attempt);
        // The repeated sign-in is bound to the original attempt number, so a newer submission also
        // makes it stale.
        const LoginResult second = co_await store->login(email, password, wanted);
        if (!self || m_attempt != attempt) {
            co_return;
        }
        if (second.session) {
            closeWithSuccess();
            co_return;
        }
    }
    // Verification was declined or the repeated sign-in failed: the form is enabled again and any
    // message is cleared.
    setLoading(false);
    setError(std::nullopt);
}

// --- LoginPage ---

LoginPage::LoginPage(QWidget* parent) : AuthFormPage(QStringLiteral("Giris Yap"), parent) {
    setObjectName(QStringLiteral("loginPage"));
    m_email = addField(QStringLiteral("E-posta"), LineIcon::email, false);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_password = addField(QStringLiteral("Sifre"), LineIcon::lock, true);
    auto* forgot = new QPushButton(QStringLiteral("Sifremi Unuttum"), card());
    forgot->setFlat(true);
    forgot->setCursor(Qt::PointingHandCursor);
    forgot->setStyleSheet(QStringLiteral("QPushButton { color: #F9443A; border: none; font-size: "
                                         "13px; } QPushButton:disabled { color: #666; }"));
    m_forgot = forgot;
    lockWhileLoading(m_forgot);
    column()->addWidget(m_forgot, 0, Qt::AlignRight);
    m_login = addPrimaryButton(QStringLiteral("Giris Yap"));
    addGoogleButton(QStringLiteral("Google ile Giris Yap"));

    // Enter in either field and the button all start the same submission; each task holds only a
    // QPointer, so a press whose task runs after the page is deleted does nothing.
    auto submit = [this] {
        startTask([self = QPointer<LoginPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitLogin();
            }
        });
    };
    connect(m_email, &QLineEdit::returnPressed, this, submit);
    connect(m_password, &QLineEdit::returnPressed, this, submit);
    connect(m_login, &QAbstractButton::clicked, this, submit);
    connect(googleButton(), &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<LoginPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitGoogleLogin();
            }
        });
    });
    connect(m_forgot, &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<LoginPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->showResetPasswordDialog();
            }
        });
    });

    // The Google facility reads its configuration once, quietly, when this page opens.
    startTask([]() -> QCoro::Task<> {
        const std::shared_ptr<AuthStore> store = authStore();
        co_await store->ensureGoogleSignInInitialized();
    });
}

// Empty fields are rejected before an attempt number is taken, so a submission already running
// stays current.
QCoro::Task<> LoginPage::submitLogin() {
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    if (email.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("E-posta ve sifre gereklidir."));
        co_return;
    }
    const quint64 attempt = ++m_attempt;
    QPointer<LoginPage> self(this);
    setLoading(true);
    setError(std::nullopt);
    try {
        const std::shared_ptr<AuthStore> store = authStore();
        StillWanted wanted = stillWanted(this, &m_attempt, attempt);
        const LoginResult result = co_await store->login(email, password, wanted);
        if (!self || attempt != m_attempt) {
            co_return;
        }
        if (result.session) {
            closeWithSuccess();
            co_return;
        }
        // An unverified account with a known id moves on to verification under the same attempt
        // number, and the loading state stays on until that ends.
        if (result.needsVerification && result.userId) {
            co_await verifyThenSignIn(attempt, *result.userId, result.email.value_or(email), email,
                                      password);
            co_return;
        }
        setLoading(false);
        setError(result.message.value_or(QStringLiteral("Giris basarisiz.")));
    } catch (const std::exception& e) {
        qCWarning(lcAuthPages).noquote() << "[LoginPage] sign-in failed:" << e.what();
        if (self && attempt == m_attempt) {
            setLoading(false);
            setError(QStringLiteral("Giris basarisiz."));
        }
    }
}

QCoro::Task<> LoginPage::submitGoogleLogin() {
    co_await submitGoogle("[LoginPage]", QStringLiteral("Google ile giris basarisiz."));
}

QCoro::Task<> LoginPage::showResetPasswordDialog() {
    // The modal opens in the navigator that rootOf returns; when there is none, the press does
    // nothing.
    Navigator* navigator = Navigator::rootOf(this);
    if (!navigator) {
        co_return;
    }
    // Starts with the trimmed address from the sign-in field; barrierDismissible lets a press
    // outside the dialog close it.
    auto* dialog = new ResetPasswordDialog(m_email->text().trimmed());
    ModalOptions options;
    options.barrierDismissible = true;
    co_await navigator->showModal(dialog, options);
}

// --- ResetPasswordDialog ---

ResetPasswordDialog::ResetPasswordDialog(const QString& email, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("resetPasswordDialog"));
    makeDark(this);
    setAttribute(Qt::WA_StyledBackground);
    // The #resetPasswordDialog selector styles only the dialog itself, so the fields keep their
    // own authField styles.
    setStyleSheet(QStringLiteral("#resetPasswordDialog { background: #121212; border-radius: 16px; "
                                 "border: 1px solid rgba(255,255,255,0.1); }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(12);
    column->addWidget(
        plainLabel(QStringLiteral("Sifreyi Yenile"), this,
                   QStringLiteral("color: white; font-size: 20px; font-weight: 600;")));
    auto* fields = new QWidget(this);
    // 420 wide, the same as the account card's default width.
    fields->setFixedWidth(420);
    auto* fieldColumn = new QVBoxLayout(fields);
    fieldColumn->setContentsMargins(0, 0, 0, 0);
    fieldColumn->setSpacing(10);
    m_email = authField(QStringLiteral("E-posta"), LineIcon::email, false, fields);
    m_email->setText(email);
    m_token = authField(QStringLiteral("Reset Token"), LineIcon::lock, false, fields);
    m_newPassword = authField(QStringLiteral("Yeni Sifre"), LineIcon::lock, true, fields);
    fieldColumn->addWidget(m_email);
    fieldColumn->addWidget(m_token);
    fieldColumn->addWidget(m_newPassword);
    m_message = plainLabel(QString(), fields, QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    m_message->setObjectName(QStringLiteral("dialogMessage"));
    m_message->setWordWrap(true);
    m_message->hide();
    fieldColumn->addWidget(m_message);
    column->addWidget(fields);

    // Flat red text buttons that turn grey while the dialog is busy.
    auto textButton = [this](const QString& label) {
        auto* button = new QPushButton(label, this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { color: #F9443A; border: none; padding: "
                                             "8px 12px; } QPushButton:disabled { color: #555; }"));
        return button;
    };
    m_close = textButton(QStringLiteral("Kapat"));
    m_request = textButton(QStringLiteral("Token Istek"));
    auto* change = new FilledButton(QStringLiteral("Sifreyi Degistir"), this);
    m_change = change;
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_close);
    actions->addWidget(m_request);
    actions->addWidget(m_change);
    column->addLayout(actions);

    // Close dismisses the route without completing it.
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->dismiss();
        }
    });
    connect(m_request, &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<ResetPasswordDialog>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->requestResetToken();
            }
        });
    });
    connect(m_change, &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<ResetPasswordDialog>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitNewPassword();
            }
        });
    });
}

// All three buttons are locked, Close included, while a request is out.
void ResetPasswordDialog::setBusy(bool busy) {
    m_busy = busy;
    m_close->setEnabled(!busy);
    m_request->setEnabled(!busy);
    m_change->setEnabled(!busy);
}

// nullopt hides the label; any text, even an empty one, shows it.
void ResetPasswordDialog::setMessage(std::optional<QString> text) {
    m_dialogMessage = std::move(text);
    m_message->setText(m_dialogMessage.value_or(QString()));
    m_message->setVisible(m_dialogMessage.has_value());
}

// Ends in one of three ways. A failure or an exception shows the server's message or a default. A
// non-empty token is copied into the token field. A success without a token shows the server's
// message or a receipt text.
QCoro::Task<> ResetPasswordDialog::requestResetToken() {
    const QString email = m_email->text().trimmed();
    if (email.isEmpty()) {
        setMessage(QStringLiteral("E-posta gereklidir."));
        co_return;
    }
    QPointer<ResetPasswordDialog> self(this);
    const quint64 attempt = ++m_attempt;
    setBusy(true);
    // Stays empty when the call throws, which the check below treats as a failure.
    std::optional<ForgotPasswordResult> result;
    try {
        const std::shared_ptr<AuthStore> store = authStore();
        result = co_await store->forgotPassword(email);
    } catch (const std::exception& e) {
        qCWarning(lcAuthPages).noquote() << "[ResetPasswordDialog] request failed:" << e.what();
    }
    // m_attempt is shared by both requests, so a later token request or password change makes this
    // answer stale.
    if (!self || attempt != m_attempt) {
        co_return;
    }
    setBusy(false);
    if (!result || !result->success) {
        setMessage((result ? result->message : std::nullopt)
                       .value_or(QStringLiteral("Sifre sifirlama istegi basarisiz.")));
    } else if (result->token && !result->token->isEmpty()) {
        m_token->setText(*result->token);
        setMessage(QStringLiteral("Reset token olusturuldu. Token alani dolduruldu."));
    } else {
        setMessage(result->message.value_or(QStringLiteral("Sifre sifirlama istegi alindi.")));
    }
}

QCoro::Task<> ResetPasswordDialog::submitNewPassword() {
    const QString token = m_token->text().trimmed();
    const QString password = m_newPassword->text();
    if (token.isEmpty() || password.isEmpty()) {
        setMessage(QStringLiteral("Token ve yeni sifre gereklidir."));
        co_return;
    }
    QPointer<ResetPasswordDialog> self(this);
    const quint64 attempt = ++m_attempt;
    setBusy(true);
    bool ok = false;
    try {
        const std::shared_ptr<AuthStore> store = authStore();
        // ok stays false when the call throws, so an exception reports a failed change.
        ok = co_await store->resetPassword(token, password);
    } catch (const std::exception& e) {
        qCWarning(lcAuthPages).noquote() << "[ResetPasswordDialog] change failed:" << e.what();
    }
    if (!self || attempt != m_attempt) {
        co_return;
    }
    setBusy(false);
    setMessage(ok ? QStringLiteral("Sifre guncellendi. Yeni sifrenizle giris yapabilirsiniz.")
                  : QStringLiteral("Sifre yenileme basarisiz."));
}

// --- RegisterPage ---

RegisterPage::RegisterPage(QWidget* parent)
    : AuthFormPage(QStringLiteral("Ucretsiz Uye Ol"), parent) {
    setObjectName(QStringLiteral("registerPage"));
    m_name = addField(QStringLiteral("Ad Soyad"), LineIcon::person, false);
    m_email = addField(QStringLiteral("E-posta"), LineIcon::email, false);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_password = addField(QStringLiteral("Sifre"), LineIcon::lock, true);
    m_confirm = addField(QStringLiteral("Sifre Tekrar"), LineIcon::lock, true);
    m_register = addPrimaryButton(QStringLiteral("Kayit Ol"));
    // An "or" divider between the primary and Google buttons: two one-pixel lines that stretch on
    // either side of the label.
    auto* divider = new QHBoxLayout;
    auto line = [this] {
        auto* l = new QFrame(card());
        l->setFixedHeight(1);
        l->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.15);"));
        return l;
    };
    divider->addWidget(line(), 1);
    divider->addWidget(plainLabel(QStringLiteral("veya"), card(),
                                  QStringLiteral("color: rgba(255,255,255,0.6); padding: 0 8px;")));
    divider->addWidget(line(), 1);
    column()->addLayout(divider);
    addGoogleButton(QStringLiteral("Google ile Uye Ol"));

    auto submit = [this] {
        startTask([self = QPointer<RegisterPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitRegistration();
            }
        });
    };
    // Only Enter in the confirmation field submits; Enter in the other fields does nothing.
    connect(m_confirm, &QLineEdit::returnPressed, this, submit);
    connect(m_register, &QAbstractButton::clicked, this, submit);
    connect(googleButton(), &QAbstractButton::clicked, this, [this] {
        startTask([self = QPointer<RegisterPage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitGoogleSignUp();
            }
        });
    });
}

// Checks run in order and only the first failure is shown: empty fields, the address pattern, a
// length of at least 6 UTF-16 units, then the match. An empty confirmation is not checked first;
// it fails the match instead.
QCoro::Task<> RegisterPage::submitRegistration() {
    const QString name = m_name->text().trimmed();
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    const QString confirmation = m_confirm->text();
    if (name.isEmpty() || email.isEmpty() || password.isEmpty()) {
        setError(QStringLiteral("Tum alanlar zorunludur."));
        co_return;
    }
    if (!emailPattern().match(email).hasMatch()) {
        setError(QStringLiteral("Gecerli bir e-posta adresi girin."));
        co_return;
    }
    if (password.size() < 6) {
        setError(QStringLiteral("Sifre en az 6 karakter olmalidir."));
        co_return;
    }
    if (password != confirmation) {
        setError(QStringLiteral("Sifreler uyusmuyor."));
        co_return;
    }
    QPointer<RegisterPage> self(this);
    const quint64 attempt = ++m_attempt;
    setLoading(true);
    setError(std::nullopt);
    try {
        const std::shared_ptr<AuthStore> store = authStore();
        const RegisterResult result = co_await store->registerAccount(email, name, password);
        if (!self || attempt != m_attempt) {
            co_return;
        }
        // A successful registration goes straight to verification with the typed address, which is
        // both shown and used for the repeated sign-in.
        if (result.success && result.userId) {
            co_await verifyThenSignIn(attempt, *result.userId, email, email, password);
            co_return;
        }
        setLoading(false);
        setError(result.message.value_or(QStringLiteral("Kayit basarisiz.")));
    } catch (const std::exception& e) {
        qCWarning(lcAuthPages).noquote() << "[RegisterPage] registration failed:" << e.what();
        if (self && attempt == m_attempt) {
            setLoading(false);
            setError(QStringLiteral("Kayit basarisiz."));
        }
    }
}

QCoro::Task<> RegisterPage::submitGoogleSignUp() {
    co_await submitGoogle("[RegisterPage]", QStringLiteral("Google ile kayit basarisiz."));
}

// --- LoginPromptCard ---

LoginPromptCard::LoginPromptCard(std::function<void()> onLoggedIn, QWidget* parent)
    : QWidget(parent), m_onLoggedIn(std::move(onLoggedIn)) {
    setObjectName(QStringLiteral("loginPromptCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setPixmap(lineIcon(LineIcon::person, colors::accent, 36, devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* title = plainLabel(QStringLiteral("Hesabınız var mı?"), this,
                               QStringLiteral("font-size: 18px; font-weight: 700;"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    QLabel* text = plainLabel(
        QStringLiteral("Kurumsal hesabınızla oturum açın veya yeni hesap oluşturarak devam edin."),
        this, QStringLiteral("font-size: 14px;"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    m_signIn = new GradientButton(
        WindowSizedButton::kUnbounded, QStringLiteral("Oturum Aç"), false,
        lineQIcon(LineIcon::login, Qt::white, 18),
        [this] {
            // `this` is captured for open(), but the QPointer is checked first, so a card deleted
            // before the task runs opens nothing.
            startTask([this, self = QPointer<LoginPromptCard>(this)]() -> QCoro::Task<> {
                if (self) {
                    co_await open(new LoginPage);
                }
            });
        },
        this);
    // m_signIn holds the GradientButton created just above, so the cast matches its type.
    static_cast<GradientButton*>(m_signIn)->setButtonHeight(48);
    auto* create = new QPushButton(lineQIcon(LineIcon::personAdd, colors::outline, 18),
                                   QStringLiteral("Hesap Oluştur"), this);
    create->setCursor(Qt::PointingHandCursor);
    create->setFixedHeight(48);
    create->setStyleSheet(QStringLiteral(
        "QPushButton { border: 2px solid #CD5D37; border-radius: 12px; color: #CD5D37; "
        "font-weight: 600; background: transparent; }"));
    m_create = create;
    connect(m_create, &QAbstractButton::clicked, this, [this] {
        startTask([this, self = QPointer<LoginPromptCard>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await open(new RegisterPage);
            }
        });
    });
    // Equally wide whatever their labels ask for.
    for (QWidget* button : {static_cast<QWidget*>(m_signIn), static_cast<QWidget*>(m_create)}) {
        // Ignored drops the labels' size hints, so a stretch of 1 on each button gives each half
        // of the row.
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        row->addWidget(button, 1);
    }
    column->addLayout(row);
}

// Takes `page`: deletes it here when there is no navigator, otherwise passes it to pushForResult.
QCoro::Task<> LoginPromptCard::open(QWidget* page) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        delete page;
        co_return;
    }
    // The card may be gone when the page closes; the callback decides what still exists.
    std::function<void()> onLoggedIn = m_onLoggedIn;
    const RouteResult result = co_await navigator->pushForResult(page);
    // Only a result that converts to true, as closeWithSuccess sends, calls the callback; an empty
    // or false result does not.
    if (result && result->toBool() && onLoggedIn) {
        onLoggedIn();
    }
}

void LoginPromptCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Colours follow the palette's darkness, so the card matches the shell's theme, unlike the
    // account pages, which are always dark.
    const bool dark = isDarkPalette(this);
    p.setPen(QPen(dark ? QColor(255, 255, 255, 30) : QColor(0xE5, 0xEA, 0xF2), 1));
    p.setBrush(dark ? QColor(0x12, 0x18, 0x27) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

} // namespace kivo
