/*
 * Builds the host page: a title bar, then a scrolled, centred column of credential, action and
 * status cards between two ad slots, then a transfer bar at the bottom. The page owns a
 * HostSessionController built from its services. Where a service is missing it supplies the system
 * clock, a HostDialogsImpl or a PageToastNotifier. Every visible state is pulled from the
 * controller in refresh, which runs once after init and again on each changed signal. User actions
 * call the controller directly or through run, and the action buttons are regridded whenever their
 * visibility or column count changes.
 */
#include "remote/views/HostPage.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "remote/SessionCode.h"
#include "remote/views/HostDialogsImpl.h"
#include "rtc/RtcEngine.h"
#include "ui/AdSlot.h"
#include "ui/Controls.h"
#include "ui/LineIcons.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kivo {

namespace {

const QColor kAccent(0xF9, 0x44, 0x3A);
const QColor kButtonAccent(0xCD, 0x5D, 0x37);
const QColor kGreen(0x1D, 0xB9, 0x54);
const QColor kBannerRed(0xFF, 0x52, 0x52);
const QColor kPage(0x0A, 0x0A, 0x0A);

// Uses the application's device pixel ratio, not the widget's, and falls back to 1.0 when no
// QApplication exists.
QPixmap pix(LineIcon which, const QColor& color, int size) {
    return lineIcon(which, color, size, qApp ? qApp->devicePixelRatio() : 1.0);
}

// The rule is scoped to #hostCard, so it styles only the frame and not its children. refresh later
// replaces the credentials card's sheet to change its border.
QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("hostCard"));
    frame->setStyleSheet(
        QStringLiteral("#hostCard { background: #141414; border: 1px solid #242424;"
                       " border-radius: 18px; }"));
    return frame;
}

QLabel* plainLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// size is the icon size; the stylesheet adds 6 px of padding around it.
QToolButton* iconButton(LineIcon which, const QString& tooltip, QWidget* parent, int size = 20) {
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(pix(which, QColor(0xD0, 0xD0, 0xD0), size)));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 6px; }"
                       "QToolButton:hover { background: #262626; }"));
    return button;
}

// The transfer bar's indicator: the fraction when known, a spinning arc when not.
class TransferIndicator : public QWidget {
public:
    // The spin loops forever (loop count −1), one full turn per 1000 ms, and it runs only while
    // the fraction is unknown.
    explicit TransferIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(18, 18);
        m_spin.setStartValue(0.0);
        m_spin.setEndValue(360.0);
        m_spin.setDuration(1000);
        m_spin.setLoopCount(-1);
        QObject::connect(&m_spin, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) {
                             m_angle = v.toDouble();
                             update();
                         });
    }
    // A known value stops the spin and draws that fraction. nullopt starts the spin only if it is
    // not already running, so repeated unknown updates do not restart it from angle 0.
    void set(std::optional<double> value, const QColor& color) {
        m_value = value;
        m_color = color;
        if (value) {
            m_spin.stop();
        } else if (m_spin.state() != QAbstractAnimation::Running) {
            m_spin.start();
        }
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(1, 1, 16, 16);
        QColor track = m_color;
        track.setAlphaF(0.25);
        p.setPen(QPen(track, 2));
        p.drawEllipse(r);
        p.setPen(QPen(m_color, 2, Qt::SolidLine, Qt::RoundCap));
        if (m_value) {
            // Starts at 12 o'clock (90°), and the negative span runs clockwise. For example, a
            // value of 0.25 gives −1440 sixteenths, a quarter turn to 3 o'clock.
            p.drawArc(r, 90 * 16, int(-*m_value * 360 * 16));
        } else {
            // While the fraction is unknown, a fixed 100° arc is drawn, and its start moves
            // clockwise with m_angle.
            p.drawArc(r, int(-m_angle * 16), 100 * 16);
        }
    }

private:
    QVariantAnimation m_spin;
    std::optional<double> m_value;
    QColor m_color = kGreen;
    double m_angle = 0;
};

// The help dialog's card.
class HostHelpCard : public QWidget {
public:
    // The background is translucent, so only the rounded rectangle from paintEvent shows behind
    // the title, text and button.
    explicit HostHelpCard(QWidget* parent = nullptr) : QWidget(parent) {
        setObjectName(QStringLiteral("hostHelp"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 22, 24, 18);
        column->setSpacing(14);
        auto* titleRow = new QHBoxLayout;
        auto* iconLabel = new QLabel(this);
        iconLabel->setPixmap(pix(LineIcon::helpTailed, kAccent, 22));
        titleRow->addWidget(iconLabel);
        titleRow->addWidget(
            plainLabel(QStringLiteral("Host sayfasi yardimi"),
                       QStringLiteral("color: white; font-size: 18px; font-weight: 700;"), this),
            1);
        column->addLayout(titleRow);
        auto* text = plainLabel(
            QStringLiteral(
                "Bu sayfada kendi ekraninizi paylasirsiniz.\n\n- Baslat ile oturum olusturulur.\n- "
                "Baglanti onaylandiginda ekran paylasimi baslar.\n- Kaydi Baslat sadece bagli "
                "viewer "
                "oldugunda aktif olur.\n- Durdur ile paylasim ve aktif kayit sonlanir."),
            QStringLiteral("color: #C8C8C8; font-size: 14px;"), this);
        text->setWordWrap(true);
        text->setFixedWidth(460);
        column->addWidget(text);
        auto* ok = new QPushButton(QStringLiteral("Tamam"), this);
        ok->setObjectName(QStringLiteral("helpOk"));
        ok->setCursor(Qt::PointingHandCursor);
        ok->setStyleSheet(
            QStringLiteral("QPushButton { color: #F9443A; background: transparent; border: none;"
                           " padding: 8px 16px; font-size: 14px; font-weight: 600; }"));
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(ok);
        column->addLayout(buttons);
        // The "Tamam" button completes the route hosting this card with true; when Route::of
        // returns null, the click does nothing.
        QObject::connect(ok, &QPushButton::clicked, this, [this] {
            if (Route* route = Route::of(this)) {
                route->complete(true);
            }
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 20), 1));
        p.setBrush(QColor(0x18, 0x18, 0x18));
        // The half-pixel inset keeps the 1 px outline on pixel centres, so it is not clipped at
        // the widget's edges.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }
};

} // namespace

// ---- buttons ----------------------------------------------------------------------------

HostActionButton::HostActionButton(QWidget* parent) : QAbstractButton(parent) {
    // The height is fixed at 46, and the width expands to fill the grid cell.
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(46);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// iconId is a LineIcon value stored as an int; paintEvent casts it back.
void HostActionButton::setContent(const QString& label, int iconId) {
    setText(label);
    m_icon = iconId;
    update();
}

// Only enabled-state changes are handled here: the cursor follows the state, and a repaint picks
// up the disabled colours.
void HostActionButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QAbstractButton::changeEvent(event);
}

void HostActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor text = isEnabled() ? kButtonAccent : QColor(0x7C, 0x7C, 0x7C);
    const QColor outline = isEnabled() ? kButtonAccent : QColor(0x4A, 0x4A, 0x4A);
    p.setPen(QPen(outline, 2));
    // A faint fill is drawn only while the button is held down.
    p.setBrush(isDown() ? QColor(205, 93, 55, 30) : QColor(Qt::transparent));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    QFont f = font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    const QFontMetrics fm(f);
    // Room for the label is the width minus 24 px of side margin, a 17 px icon and an 8 px gap. A
    // 200 px button therefore leaves 151 px before the label is elided.
    const int available = width() - 24 - 17 - 8;
    const QString label = fm.elidedText(this->text(), Qt::ElideRight, available);
    const int total = 17 + 8 + fm.horizontalAdvance(label);
    // Icon, gap and label are centred as one group but never start closer than 12 px to the left
    // edge. For example, a 60 px label in a 200 px button gives a total of 85 and x = 57.
    const int x = std::max(12, (width() - total) / 2);
    p.drawPixmap(x, (height() - 17) / 2, pix(static_cast<LineIcon>(m_icon), text, 17));
    p.setPen(text);
    // The text starts 25 px after x, which is the icon plus the gap.
    p.drawText(QRect(x + 25, 0, width() - x - 25, height()), Qt::AlignVCenter | Qt::AlignLeft,
               label);
}

// ---- credential tile --------------------------------------------------------------------

CredentialTile::CredentialTile(const QString& label, int iconId, bool secret, QWidget* parent)
    : QFrame(parent), m_label(label), m_secret(secret) {
    setObjectName(QStringLiteral("credentialTile"));
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(QStringLiteral("#credentialTile { background: #1A1A1A; border: 1px solid #2A2A2A;"
                                 " border-radius: 14px; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 14);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(pix(static_cast<LineIcon>(iconId), kAccent, 16));
    header->addWidget(iconLabel);
    header->addWidget(plainLabel(label, QStringLiteral("color: #9A9A9A; font-size: 12px;"), this));
    header->addStretch(1);
    // Only secret tiles get the eye button. It only emits visibilityToggled; the page decides
    // visibility and calls setValue.
    if (m_secret) {
        m_eye = iconButton(LineIcon::eyeOff, QString(), this, 16);
        m_eye->setObjectName(QStringLiteral("passwordEye"));
        header->addWidget(m_eye);
        QObject::connect(m_eye, &QToolButton::clicked, this,
                         [this] { Q_EMIT visibilityToggled(); });
    }
    // The copy icon is just a label. The copy itself is triggered by a release anywhere on the
    // tile.
    auto* copy = new QLabel(this);
    copy->setPixmap(pix(LineIcon::copy, QColor(0x9A, 0x9A, 0x9A), 14));
    header->addWidget(copy);
    column->addLayout(header);
    m_value = new QLabel(this);
    m_value->setTextFormat(Qt::PlainText);
    // The value is drawn in the system's fixed-width font, 28 px, bold, with 4 px of extra letter
    // spacing.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(28);
    mono.setBold(true);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    m_value->setFont(mono);
    m_value->setStyleSheet(QStringLiteral("color: white;"));
    column->addWidget(m_value);
}

// What is shown can differ from what is copied: the password tile shows "****" while hidden but
// still copies the real password. m_eye is null on tiles that are not secret.
void CredentialTile::setValue(const QString& shown, const QString& copyText, bool visible) {
    m_copyText = copyText;
    m_value->setText(shown);
    if (m_eye) {
        // "Hidden" while the value is visible: the button offers to hide it.
        m_eye->setIcon(
            QIcon(pix(visible ? LineIcon::eyeOff : LineIcon::eye, QColor(0xD0, 0xD0, 0xD0), 16)));
        m_eye->setToolTip(visible ? QStringLiteral("Gizle") : QStringLiteral("Goster"));
    }
}

QString CredentialTile::shownText() const {
    return m_value->text();
}

void CredentialTile::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release inside the tile emits, so pressing and then dragging out cancels the
    // copy. The label is sent along so the toast can say which value was copied.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT copyRequested(m_label, m_copyText);
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- page -------------------------------------------------------------------------------

HostPage::HostPage(HostSessionController::Services services, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hostPage"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kPage);
    setPalette(pal);

    // Missing services get defaults. When dialogs is missing, services.engine must be set, since
    // it is dereferenced for the desktop capturer.
    if (!services.clock) {
        services.clock = &Clock::system();
    }
    if (!services.dialogs) {
        services.dialogs = std::make_shared<HostDialogsImpl>(
            this, services.engine->desktopCapturer(), *services.clock);
    }
    if (!services.notifier) {
        services.notifier = std::make_shared<PageToastNotifier>(this);
    }
    // The notifier is kept before services is moved into the controller; the copy handlers use it
    // for their toasts.
    m_notifier = services.notifier;
    m_controller = HostSessionController::create(std::move(services));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setFixedHeight(56);
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(20, 0, 12, 0);
    // The back arrow of a pushed page; the page shown first has none.
    m_back = new QToolButton(titleBar);
    m_back->setObjectName(QStringLiteral("hostBackButton"));
    m_back->setToolTip(QStringLiteral("Geri"));
    m_back->setAutoRaise(true);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setText(QStringLiteral("\u2190"));
    m_back->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 22px; border: "
                                         "none; padding: 0 10px 2px 0; }"));
    m_back->hide();
    // Dismisses the route hosting this page. Whether the arrow is visible at all is decided in
    // showEvent.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->dismiss();
        }
    });
    titleRow->addWidget(m_back);
    titleRow->addWidget(
        plainLabel(QStringLiteral("Ekran Paylasimi"),
                   QStringLiteral("color: white; font-size: 20px; font-weight: 600;"), titleBar),
        1);
    m_help = iconButton(LineIcon::helpTailed, QStringLiteral("Yardim"), titleBar, 22);
    m_help->setObjectName(QStringLiteral("hostHelpButton"));
    titleRow->addWidget(m_help);
    page->addWidget(titleBar);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #0A0A0A; } QScrollArea > "
                                         "QWidget > QWidget { background: #0A0A0A; }"));
    // The body is capped at 700 px. Once that width is reached, the two zero-stretch spacers take
    // the rest, which keeps the body centred.
    auto* scrolled = new QWidget;
    auto* centring = new QHBoxLayout(scrolled);
    centring->setContentsMargins(20, 20, 20, 20);
    m_body = new QWidget(scrolled);
    m_body->setMaximumWidth(700);
    m_body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(16);
    m_topAd = new AdSlot(AdSize::leaderboard, QStringLiteral("host_top"), m_body);
    body->addWidget(m_topAd);
    body->addWidget(buildCredentialsCard());
    body->addWidget(buildActionCard());
    body->addWidget(buildStatusCard());
    m_bottomAd = new AdSlot(AdSize::banner, QStringLiteral("host_bottom"), m_body);
    body->addWidget(m_bottomAd);
    body->addStretch(1);
    centring->addStretch(0);
    centring->addWidget(m_body, 1);
    centring->addStretch(0);
    scroll->setWidget(scrolled);
    page->addWidget(scroll, 1);
    page->addWidget(buildTransferBar());

    // Only the body fades in, from opacity 0 to 1 over 600 ms, on an ease-out cubic Bézier. The
    // title bar and transfer bar appear at once.
    m_fade = new QGraphicsOpacityEffect(m_body);
    m_fade->setOpacity(0.0);
    m_body->setGraphicsEffect(m_fade);
    m_entrance = new QPropertyAnimation(m_fade, "opacity", this);
    m_entrance->setDuration(600);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_entrance->setEasingCurve(easeOut);
    m_entrance->setStartValue(0.0);
    m_entrance->setEndValue(1.0);
    m_entrance->start();

    // changed is connected before init, so changes emitted during init already refresh. The
    // explicit refresh covers the case where init emits nothing.
    QObject::connect(m_help, &QToolButton::clicked, this, [this] { showHostHelp(); });
    QObject::connect(m_controller.get(), &HostSessionController::changed, this,
                     [this] { refresh(); });
    m_controller->init();
    refresh();
}

// Tasks started through run hold their own copy of m_controller and can outlive the page; dispose
// is still called here.
HostPage::~HostPage() {
    m_controller->dispose();
}

// f is copied into the task, and the controller is captured by value, so it stays alive until the
// task ends, even if the page is gone.
template <typename F> void HostPage::run(F f) {
    startTask([controller = m_controller, f]() -> QCoro::Task<> { co_await f(*controller); });
}

// The look comes from substrings of the controller's text. "kuruldu" or "paylasiliyor" give
// success and are checked first; "basari" or "Basari" give error; anything else is info. A text
// containing both "kuruldu" and "basari" therefore shows as success.
HostPage::StatusLook HostPage::statusLookOf(const QString& statusText) {
    if (statusText.contains(QLatin1String("kuruldu")) ||
        statusText.contains(QLatin1String("paylasiliyor"))) {
        return StatusLook::success;
    }
    if (statusText.contains(QLatin1String("basari")) ||
        statusText.contains(QLatin1String("Basari"))) {
        return StatusLook::error;
    }
    return StatusLook::info;
}

QWidget* HostPage::buildCredentialsCard() {
    m_credentialsCard = card(this);
    auto* column = new QVBoxLayout(m_credentialsCard);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* tile = new QLabel(m_credentialsCard);
    tile->setFixedSize(48, 48);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(pix(LineIcon::key, Qt::white, 24));
    tile->setStyleSheet(QStringLiteral(
        "background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #F9443A, stop:1 #FA5F31);"
        " border-radius: 14px;"));
    header->addWidget(tile);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(plainLabel(QStringLiteral("Baglanti Bilgileri"),
                                 QStringLiteral("color: white; font-size: 18px; font-weight: 700;"),
                                 m_credentialsCard));
    titles->addWidget(plainLabel(QStringLiteral("Kod ve sifreyi karsi tarafa verin"),
                                 QStringLiteral("color: #8A8A8A; font-size: 13px;"),
                                 m_credentialsCard));
    header->addLayout(titles, 1);
    m_refresh =
        iconButton(LineIcon::refresh, QStringLiteral("Kod ve Sifre Yenile"), m_credentialsCard);
    m_refresh->setObjectName(QStringLiteral("refreshCredentials"));
    header->addWidget(m_refresh);
    column->addLayout(header);

    m_tilesRow = new QWidget(m_credentialsCard);
    auto* row = new QHBoxLayout(m_tilesRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    m_codeTile =
        new CredentialTile(QStringLiteral("Oturum Kodu"), int(LineIcon::tag), false, m_tilesRow);
    m_passwordTile =
        new CredentialTile(QStringLiteral("Sifre"), int(LineIcon::lock), true, m_tilesRow);
    row->addWidget(m_codeTile, 1);
    row->addWidget(m_passwordTile, 1);
    column->addWidget(m_tilesRow);

    QObject::connect(m_refresh, &QToolButton::clicked, this, [this] {
        run([](HostSessionController& c) { return c.refreshCredentials(); });
    });
    // Puts the raw copy text on the system clipboard and toasts the tile's label followed by "
    // panoya kopyalandi!".
    auto copy = [this](const QString& label, const QString& text) {
        QGuiApplication::clipboard()->setText(text);
        m_notifier->toast(HostNotifier::Kind::info, label + QStringLiteral(" panoya kopyalandi!"));
    };
    QObject::connect(m_codeTile, &CredentialTile::copyRequested, this, copy);
    QObject::connect(m_passwordTile, &CredentialTile::copyRequested, this, copy);
    // Only the controller's flag is flipped; the tile itself changes only when refresh calls
    // setValue.
    QObject::connect(m_passwordTile, &CredentialTile::visibilityToggled, this, [this] {
        m_controller->setPasswordVisible(!m_controller->passwordVisible());
    });
    return m_credentialsCard;
}

QWidget* HostPage::buildActionCard() {
    m_actionCard = card(this);
    // The page filters the card's events so that resizes can regrid the action buttons.
    m_actionCard->installEventFilter(this);
    auto* column = new QVBoxLayout(m_actionCard);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    // The main button toggles sharing through run; refresh swaps its text and icon between start
    // and stop.
    m_mainButton = new GradientButton(
        WindowSizedButton::kUnbounded, QStringLiteral("Paylasimi Baslat"), false,
        QIcon(pix(LineIcon::play, Qt::white, 18)),
        [this] { run([](HostSessionController& c) { return c.toggleSharing(); }); }, m_actionCard);
    m_mainButton->setObjectName(QStringLiteral("mainButton"));
    column->addWidget(m_mainButton);
    m_actionGrid = new QGridLayout;
    m_actionGrid->setHorizontalSpacing(12);
    m_actionGrid->setVerticalSpacing(12);
    column->addLayout(m_actionGrid);
    m_sendFile = new HostActionButton(m_actionCard);
    m_copyFile = new HostActionButton(m_actionCard);
    m_pasteFile = new HostActionButton(m_actionCard);
    m_record = new HostActionButton(m_actionCard);
    m_sendFile->setObjectName(QStringLiteral("sendFile"));
    m_copyFile->setObjectName(QStringLiteral("copyFile"));
    m_pasteFile->setObjectName(QStringLiteral("pasteFile"));
    m_record->setObjectName(QStringLiteral("record"));

    QObject::connect(m_sendFile, &QAbstractButton::clicked, this,
                     [this] { m_controller->sendPickedFile(); });
    QObject::connect(m_copyFile, &QAbstractButton::clicked, this,
                     [this] { m_controller->copyFileToPeerClipboard(); });
    QObject::connect(m_pasteFile, &QAbstractButton::clicked, this,
                     [this] { m_controller->requestPeerClipboardFile(); });
    QObject::connect(m_record, &QAbstractButton::clicked, this,
                     [this] { m_controller->toggleRecording(); });
    return m_actionCard;
}

// Returns the buttons in the fixed order send, copy, paste, record, skipping any whose own hidden
// flag is set.
QList<HostActionButton*> HostPage::actionButtons() const {
    QList<HostActionButton*> shown;
    for (HostActionButton* b : {m_sendFile, m_copyFile, m_pasteFile, m_record}) {
        if (!b->isHidden()) {
            shown.append(b);
        }
    }
    return shown;
}

// The content width is the card's contents rect minus the layout margins, which are 20 px on each
// side.
int HostPage::actionContentWidth() const {
    const QMargins margins = m_actionCard->layout()->contentsMargins();
    return m_actionCard->contentsRect().width() - margins.left() - margins.right();
}

// All four buttons are removed first, then the shown ones are re-added row by row. For example,
// with 2 columns and 3 shown, they go to (0,0), (0,1) and (1,0). Stretch is set only for columns 0
// and 1.
void HostPage::layoutActionButtons() {
    const int columns = actionColumnsFor(actionContentWidth());
    const QList<HostActionButton*> shown = actionButtons();
    for (HostActionButton* b : {m_sendFile, m_copyFile, m_pasteFile, m_record}) {
        m_actionGrid->removeWidget(b);
    }
    for (qsizetype i = 0; i < shown.size(); ++i) {
        m_actionGrid->addWidget(shown[i], int(i / columns), int(i % columns));
    }
    for (int c = 0; c < 2; ++c) {
        m_actionGrid->setColumnStretch(c, c < columns ? 1 : 0);
    }
    // Remembered so that eventFilter regrids only when a resize changes the column count.
    m_actionColumns = columns;
}

void HostPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const Navigator* navigator = Navigator::of(this);
    // The back arrow shows only when the navigator holds more than one page and this page sits in
    // a route; this is rechecked on every show.
    m_back->setVisible(navigator && navigator->pageCount() > 1 && Route::of(this));
}

bool HostPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_actionCard && event->type() == QEvent::Resize) {
        if (actionColumnsFor(actionContentWidth()) != m_actionColumns) {
            layoutActionButtons();
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* HostPage::buildStatusCard() {
    m_statusCard = new QFrame(this);
    m_statusCard->setObjectName(QStringLiteral("statusCard"));
    auto* row = new QHBoxLayout(m_statusCard);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    m_statusIcon = new QLabel(m_statusCard);
    m_statusIcon->setFixedSize(20, 20);
    // The icon is top-aligned, so it stays beside the first line when the text wraps.
    row->addWidget(m_statusIcon, 0, Qt::AlignTop);
    // The status carries server and system error texts.
    m_statusText =
        plainLabel(QString(), QStringLiteral("color: #E0E0E0; font-size: 14px;"), m_statusCard);
    m_statusText->setWordWrap(true);
    row->addWidget(m_statusText, 1);
    return m_statusCard;
}

QWidget* HostPage::buildTransferBar() {
    auto* holder = new QWidget(this);
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(20, 0, 20, 12);
    m_transferBar = new QFrame(holder);
    m_transferBar->setObjectName(QStringLiteral("transferBar"));
    auto* row = new QHBoxLayout(m_transferBar);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    m_transferIndicator = new TransferIndicator(m_transferBar);
    row->addWidget(m_transferIndicator);
    // Two lines at most: a long file name is cut with an ellipsis, never pushes the bar
    // off the page.
    m_transferText = new LineCappedLabel(2, m_transferBar);
    m_transferText->setStyleSheet(QStringLiteral("color: #E0E0E0; font-size: 12.5px;"));
    row->addWidget(m_transferText, 1);
    outer->addWidget(m_transferBar);
    // Hidden until the controller has banner text; the holder keeps its outer margins either way.
    m_transferBar->hide();
    return holder;
}

// Rebuilds every visible state from the controller, so calling it twice in a row changes nothing.
void HostPage::refresh() {
    const HostSessionController& c = *m_controller;

    // Credentials.
    const bool hasCode = c.code().has_value();
    m_refresh->setVisible(hasCode);
    m_tilesRow->setVisible(hasCode);
    // The card's border switches to the accent tint while a code exists.
    m_credentialsCard->setStyleSheet(
        hasCode ? QStringLiteral("#hostCard { background: #141414; border: 1px solid "
                                 "rgba(249,68,58,0.55); border-radius: 18px; }")
                : QStringLiteral("#hostCard { background: #141414; border: 1px solid #242424; "
                                 "border-radius: 18px; }"));
    if (hasCode) {
        const QString code = *c.code();
        // The code tile shows the grouped code but copies the raw one, and it is always marked
        // visible.
        m_codeTile->setValue(formatSessionCode(code), code, true);
        const QString password = c.password().value_or(QString());
        // The password is masked as "****" unless it is visible, but the raw password is always
        // what gets copied. It is empty when the controller has none.
        m_passwordTile->setValue(c.passwordVisible() ? password : QStringLiteral("****"), password,
                                 c.passwordVisible());
    }

    // Actions.
    if (c.active()) {
        m_mainButton->setText(QStringLiteral("Paylasimi Durdur"));
        m_mainButton->setLeadingIcon(QIcon(pix(LineIcon::stop, Qt::white, 18)));
    } else {
        m_mainButton->setText(QStringLiteral("Paylasimi Baslat"));
        m_mainButton->setLeadingIcon(QIcon(pix(LineIcon::play, Qt::white, 18)));
    }
    const bool sharing = c.sharing();
    const bool busy = c.fileSendBusy();
    // The three file buttons show only while sharing. A busy send disables send and copy, and
    // paste also needs a clipboard file announced by the peer.
    m_sendFile->setVisible(sharing);
    m_copyFile->setVisible(sharing);
    m_pasteFile->setVisible(sharing);
    m_sendFile->setContent(busy ? QStringLiteral("Gonderiliyor...")
                                : QStringLiteral("Dosya Gonder"),
                           int(LineIcon::fileUpload));
    m_sendFile->setEnabled(!busy);
    m_copyFile->setContent(QStringLiteral("Dosya Kopyala"), int(LineIcon::copyFile));
    m_copyFile->setEnabled(!busy);
    const bool announced = c.peerClipboardFileAnnounced();
    m_pasteFile->setContent(announced ? QStringLiteral("Yapistir ve Istek Gonder")
                                      : QStringLiteral("Yapistir (Pasif)"),
                            int(LineIcon::paste));
    m_pasteFile->setEnabled(announced && !busy);
    // The record button shows whenever a session id exists, independent of sharing.
    m_record->setVisible(c.sessionId().has_value());
    QString recordLabel;
    // The label follows this precedence: recording, then pending request, then connected,
    // otherwise none. The button is enabled only when no request is pending and there is either a
    // recording to stop or a connection to record.
    if (c.recording()) {
        recordLabel = QStringLiteral("Kaydi Durdur");
    } else if (c.recordRequestPending()) {
        recordLabel = QStringLiteral("Kayit Onayi Bekleniyor...");
    } else if (c.connected()) {
        recordLabel = QStringLiteral("Kaydi Baslat");
    } else {
        recordLabel = QStringLiteral("Baglanti Yok");
    }
    m_record->setContent(recordLabel,
                         int(c.recording() ? LineIcon::stopCircle : LineIcon::recordDotRimmed));
    m_record->setEnabled(!c.recordRequestPending() && (c.recording() || c.connected()));
    // The grid is rebuilt on every refresh, because the set of visible buttons may have changed.
    layoutActionButtons();

    // Status.
    m_statusText->setText(c.statusText());
    // The card is hidden when the text is empty, and its look is derived from the same text.
    m_statusCard->setVisible(!c.statusText().isEmpty());
    m_statusLook = statusLookOf(c.statusText());
    QColor border;
    LineIcon statusIcon = LineIcon::infoSmallDot;
    switch (m_statusLook) {
    case StatusLook::success:
        border = kGreen;
        statusIcon = LineIcon::checkCircle;
        break;
    case StatusLook::error:
        border = kAccent;
        statusIcon = LineIcon::errorSmallDot;
        break;
    case StatusLook::info:
        border = QColor(0x3A, 0x3A, 0x3A);
        break;
    }
    // The info icon is grey; success and error icons use their border colour.
    m_statusIcon->setPixmap(
        pix(statusIcon, m_statusLook == StatusLook::info ? QColor(0x9A, 0x9A, 0x9A) : border, 20));
    m_statusCard->setStyleSheet(
        QStringLiteral(
            "#statusCard { background: #141414; border: 1px solid %1; border-radius: 14px; }")
            .arg(border.name()));

    // Transfer bar.
    if (!c.bannerText()) {
        m_transferBar->hide();
    } else {
        const QColor color = c.bannerIsError() ? kBannerRed : kGreen;
        m_transferText->setFullText(*c.bannerText());
        // The cast holds because m_transferIndicator is always created as a TransferIndicator. A
        // nullopt banner value shows the spinner.
        static_cast<TransferIndicator*>(m_transferIndicator)->set(c.bannerValue(), color);
        m_transferBar->setStyleSheet(
            QStringLiteral(
                "#transferBar { background: #161616; border: 1px solid %1; border-radius: 14px; }")
                .arg(color.name()));
        m_transferBar->show();
    }
}

// Opens the help card as a modal on the page's navigator. Without a navigator, it falls back to a
// non-modal message box that deletes itself on close.
void HostPage::showHostHelp() {
    if (Navigator* navigator = Navigator::of(this)) {
        navigator->openModal(new HostHelpCard);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Host sayfasi yardimi"),
                                QString(), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

} // namespace kivo
