/*
 * Builds the application frame and switches it between three layouts. When wide and signed in, it
 * shows a side rail of section buttons, plus a top bar on sections other than the first. When
 * narrow and signed in, it shows a top bar and a sliding drawer. When signed out, it shows only
 * the page body. MainShell::rebuild throws away and recreates the whole frame whenever the theme,
 * width class, language, section or sign-in state changes. One SectionSwitcher is detached and
 * re-parented across rebuilds, so the page inside it keeps its state. The rail, drawer and top bar
 * report choices through callbacks holding a QPointer to the shell, which then calls
 * selectSection, confirmLogout or openLoginPage; the last two are coroutines awaiting a route
 * result from the root Navigator. The rail mark, drawer slide and section cross-fade all run on
 * pagesClock(), and a drawer slide in progress is carried into the new frame.
 */
#include "pages/MainShell.h"

#include "account/AuthStore.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/LocalizationService.h"
#include "core/ServiceLocator.h"
#include "pages/AuthPages.h"
#include "pages/DashboardStore.h"
#include "pages/HomePage.h"
#include "pages/PageKit.h"
#include "pages/SectionPages.h"
#include "pages/ShellTopBar.h"
#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/Curves.h"
#include "ui/DialogShell.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"
#include "ui/UiResources.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace kivo {

namespace {

// Indexed by section index in the same order as sectionLabels (remote, dashboard, devices,
// settings). The rail and drawer index it by label position, so the label list must not be longer
// than this array.
const LineIcon kSectionIcons[] = {LineIcon::screenShare, LineIcon::dashboard, LineIcon::link,
                                  LineIcon::settings};
// Same colour as the #FF5252 text in the drawer's logout stylesheet, so the icon and label of that
// entry match.
const QColor kLogoutRed(0xFF, 0x52, 0x52);

// Part of the way (0..1) from one colour to another, alpha included.
QColor mix(const QColor& from, const QColor& to, double t) {
    // Straight linear blend per channel with no clamping of t; callers keep t in 0..1. For
    // example, blending alpha 150/255 (about 0.588) toward white at t = 0.5 gives alpha about
    // 0.794.
    const auto at = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(at(from.redF(), to.redF()), at(from.greenF(), to.greenF()),
                            at(from.blueF(), to.blueF()), at(from.alphaF(), to.alphaF()));
}

// Keys are ASCII and read as Latin-1, while the fallbacks contain non-ASCII characters and are
// therefore decoded as UTF-8.
QString tx(const char* key, const char* fallback) {
    return translate(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

// size is in logical pixels; the backing pixmap is size × dpr device pixels with that ratio set,
// so it stays sharp on high-density screens.
QPixmap logoPixmap(int size, qreal dpr) {
    initUiResources();
    const QPixmap source(QStringLiteral(":/assets/images/logo.png"));
    QPixmap out(QSize(size, size) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    // A missing image still yields a transparent square of the requested size, so the button that
    // shows it keeps its layout size.
    if (source.isNull()) {
        return out;
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 12, 12);
    p.setClipPath(clip);
    // Fits inside the square while keeping the aspect ratio, then centres the result. For example,
    // a 200×100 source at size 50 becomes 50×25, drawn at y = 12.5, inside the 12px rounded clip.
    const QSizeF fitted = QSizeF(source.size()).scaled(size, size, Qt::KeepAspectRatio);
    p.drawPixmap(QRectF((size - fitted.width()) / 2, (size - fitted.height()) / 2, fitted.width(),
                        fitted.height()),
                 source, QRectF(source.rect()));
    return out;
}

// The sign-out confirmation: an alert dialog with "Vazgeç" (false) and "Çıkış Yap" (true).
QWidget* logoutDialog(bool dark) {
    // Returned without a parent; the caller hands it to openDialogShell, which hosts it as a
    // route.
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("logoutDialog"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The background rule is scoped to the card's object name, so child widgets do not repaint it.
    // The QLabel rule colours both text labels for the chosen theme.
    card->setStyleSheet(dark ? QStringLiteral("#logoutDialog { background: #1A1F2B; border-radius: "
                                              "16px; } QLabel { color: white; }")
                             : QStringLiteral("#logoutDialog { background: white; border-radius: "
                                              "16px; } QLabel { color: #1A1F2B; }"));
    card->setMinimumWidth(340);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(14);
    column->addWidget(plainLabel(tx("auth.logoutConfirmTitle", "Çıkış Onayı"), card,
                                 QStringLiteral("font-size: 18px; font-weight: 600;")));
    QLabel* body =
        plainLabel(tx("auth.logoutConfirmBody", "Oturumu kapatmak istediğinize emin misiniz?"),
                   card, QStringLiteral("font-size: 14px;"));
    body->setWordWrap(true);
    column->addWidget(body);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    auto* cancel = new QPushButton(tx("common.cancel", "Vazgeç"), card);
    cancel->setObjectName(QStringLiteral("logoutCancel"));
    cancel->setFlat(true);
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("QPushButton { color: #F9443A; border: none; padding: 8px "
                                         "14px; }"));
    auto* confirm = new FilledButton(tx("auth.logout", "Çıkış Yap"), card);
    confirm->setObjectName(QStringLiteral("logoutConfirm"));
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);
    // The route is looked up at click time, because the card only gains one once openDialogShell
    // has hosted it. Without a route, a click does nothing.
    auto answer = [card](bool value) {
        if (Route* route = Route::of(card)) {
            route->complete(value);
        }
    };
    // Using card as the connection context ties both handlers to the card's lifetime.
    QObject::connect(cancel, &QPushButton::clicked, card, [answer] { answer(false); });
    QObject::connect(confirm, &QPushButton::clicked, card, [answer] { answer(true); });
    return card;
}

} // namespace

// --- RailItem ---

RailItem::RailItem(LineIcon icon, const QColor& dimmed, QWidget* parent)
    : QToolButton(parent), m_icon(icon), m_dimmed(dimmed) {
    // The fixed 48×48 square is the circle that paintEvent fills. WA_Hover makes the widget
    // repaint when the pointer enters or leaves, which the underMouse halo relies on.
    setFixedSize(48, 48);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void RailItem::setMark(double mark) {
    // Clamped so that the colour blends in iconColor and paintEvent never leave the range between
    // their two end colours.
    m_mark = std::clamp(mark, 0.0, 1.0);
    update();
}

QColor RailItem::iconColor() const {
    // Goes from the dimmed colour at mark 0 to white at mark 1, so the icon brightens while the
    // accent disc fades in beneath it.
    return mix(m_dimmed, Qt::white, m_mark);
}

void RailItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    // A press takes precedence over hover: a pressed item shows only the fainter halo, even while
    // the pointer is over it.
    if (isDown()) {
        p.setBrush(QColor(249, 68, 58, 26));
        p.drawEllipse(circle);
    } else if (underMouse()) {
        p.setBrush(QColor(249, 68, 58, 41));
        p.drawEllipse(circle);
    }
    // The ring and fill fade in from transparent in proportion to the mark. At mark 0.5 both are
    // drawn at half their alpha.
    if (m_mark > 0) {
        p.setPen(QPen(mix(Qt::transparent, colors::accentSecond, m_mark), 2));
        p.setBrush(mix(Qt::transparent, colors::accent, m_mark));
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    // The icon's logical size is 22 times iconScale(). The pixmap is requested at the next whole
    // pixel and drawn into the exact fractional square. For example, a scale of 1.1 gives 24.2, a
    // 25-pixel pixmap and a 24.2 square centred in the circle.
    const double size = 22 * iconScale();
    const int pixels = int(std::ceil(size));
    const QPixmap icon = lineIcon(m_icon, iconColor(), pixels, devicePixelRatioF());
    const QPointF c = circle.center();
    p.drawPixmap(QRectF(c.x() - size / 2, c.y() - size / 2, size, size), icon,
                 QRectF(QPointF(0, 0), QSizeF(icon.size())));
}

// --- ShellSidebar ---

ShellSidebar::ShellSidebar(int selectedIndex, int previousIndex, std::function<void(int)> onSelect,
                           std::function<void()> onLogout, std::function<void()> onLogoTap,
                           const QStringList& labels, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("shellSidebar"));
    // The rail width depends on the screen, not on this widget, so it is fixed once here and only
    // changes when the shell rebuilds.
    const int w = railWidth();
    setFixedWidth(w);
    const bool dark = isDarkPalette(parent ? parent : this);
    // The dimmed colour serves both the rail icons at mark 0 and the logout icon.
    const QColor dimmed = dark ? QColor(255, 255, 255, 150) : QColor(0x64, 0x74, 0x8B);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(0);

    // The logo takes 72 % of the rail width, with a floor of 50: w = 72 gives 51, and w = 100
    // gives 72.
    const int logoSize = std::max(int(0.72 * w), 50);
    m_logo = new QToolButton(this);
    m_logo->setObjectName(QStringLiteral("railLogo"));
    m_logo->setIcon(QIcon(logoPixmap(logoSize, devicePixelRatioF())));
    m_logo->setIconSize(QSize(logoSize, logoSize));
    m_logo->setFixedSize(logoSize, logoSize);
    m_logo->setAutoRaise(true);
    m_logo->setCursor(Qt::PointingHandCursor);
    m_logo->setToolTip(tx("sidebar.logoOpenLogin", "Giris ekranina git"));
    m_logo->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 12px; } "
                       "QToolButton:hover { background: rgba(249,68,58,0.16); }"));
    connect(m_logo, &QToolButton::clicked, this, [onLogoTap] { onLogoTap(); });
    column->addWidget(m_logo, 0, Qt::AlignHCenter);
    // The gap below the logo scales with screen height; a 1080-pixel screen gives int(64.8) = 64.
    column->addSpacing(int(0.06 * screenHeightOf(parent ? parent : this)));

    // The items sit in a scroll area so that all sections stay reachable on short windows. The
    // horizontal bar is off because every item has the same fixed width.
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { "
                                         "background: transparent; }"));
    auto* itemsBox = new QWidget;
    auto* items = new QVBoxLayout(itemsBox);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(8);
    // The loop index i is the section index handed to onSelect. Only the item at selectedIndex
    // starts checked.
    for (int i = 0; i < labels.size(); ++i) {
        auto* item = new RailItem(kSectionIcons[i], dimmed, itemsBox);
        item->setObjectName(QStringLiteral("railItem%1").arg(i));
        item->setChecked(i == selectedIndex);
        item->setToolTip(labels[i]);
        connect(item, &QToolButton::clicked, this, [onSelect, i] { onSelect(i); });
        items->addWidget(item, 0, Qt::AlignHCenter);
        m_items.append(item);
    }
    items->addSpacing(8);
    items->addStretch(1);
    scroll->setWidget(itemsBox);
    column->addWidget(scroll, 1);

    // The logout button takes 74 % of the rail width, clamped to 46..56: w = 72 gives 53, and w =
    // 100 gives 74, clamped to 56.
    const int b = std::clamp(int(0.74 * w), 46, 56);
    m_logout = new QToolButton(this);
    m_logout->setObjectName(QStringLiteral("railLogout"));
    m_logout->setIcon(lineQIcon(LineIcon::logout, dimmed, 20));
    m_logout->setIconSize(QSize(20, 20));
    m_logout->setFixedSize(b, b);
    m_logout->setToolTip(QStringLiteral("Cikis"));
    m_logout->setCursor(Qt::PointingHandCursor);
    m_logout->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; "
                                           "border-radius: 12px; } QToolButton:hover { "
                                           "background: rgba(249,68,58,0.16); }")
                                .arg(dark ? QStringLiteral("#121212") : QStringLiteral("#F2F5FA")));
    connect(m_logout, &QToolButton::clicked, this, [onLogout] { onLogout(); });
    column->addWidget(m_logout, 0, Qt::AlignHCenter);

    // The mark leaves the previous item as it reaches the new one: a plain linear blend.
    m_markAnimation = new ClockAnimation(pagesClock(), std::chrono::milliseconds(kMarkMs), this);
    // QList::value returns a null pointer for an out-of-range index. So previousIndex = -1 (no
    // rail in the last frame) or a matching index skips the animation and marks the selected item
    // at once.
    RailItem* marked = m_items.value(selectedIndex);
    RailItem* unmarked = previousIndex != selectedIndex ? m_items.value(previousIndex) : nullptr;
    if (marked && unmarked) {
        unmarked->setMark(1);
        // Over one run, t goes from 0 to 1, so the two marks always sum to 1 while the old item
        // dims and the new one lights.
        connect(m_markAnimation, &ClockAnimation::ticked, this, [marked, unmarked](double t) {
            marked->setMark(t);
            unmarked->setMark(1 - t);
        });
        m_markAnimation->forward();
    } else if (marked) {
        marked->setMark(1);
    }
}

int ShellSidebar::railWidth() const {
    // The width is 7.8 % of screen width, clamped to 72..100. A 1024-pixel screen gives
    // lround(79.9) = 80, 800 gives 62 and is raised to 72, and 1920 gives 150 and is capped at
    // 100.
    return std::clamp(
        int(std::lround(0.078 * screenWidthOf(parentWidget() ? parentWidget() : this))), 72, 100);
}

void ShellSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour is picked at paint time from ThemeState, not from the dark flag read in the
    // constructor.
    p.fillRect(rect(), ThemeState::instance().pick(QColor(0x0A, 0x0A, 0x0A), Qt::white));
}

// --- ShellDrawer ---

ShellDrawer::ShellDrawer(int selectedIndex, const QStringList& labels,
                         std::function<void(int)> onSelect, std::function<void()> onLogout,
                         std::function<void()> onLogoTap, QWidget* parent)
    : QWidget(parent) {
    // The drawer is a full-size overlay on its parent. It paints its own scrim and slides the
    // fixed-width m_panel in from the left edge.
    setObjectName(QStringLiteral("shellDrawer"));
    const bool dark = isDarkPalette(parent);
    m_panel = new QWidget(this);
    m_panel->setObjectName(QStringLiteral("drawerPanel"));
    m_panel->setAttribute(Qt::WA_StyledBackground);
    m_panel->setStyleSheet(dark ? QStringLiteral("#drawerPanel { background: #0A0A0A; }")
                                : QStringLiteral("#drawerPanel { background: white; }"));
    m_panel->setFixedWidth(kPanelWidth);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(2);

    auto* header = new QWidget(m_panel);
    header->setObjectName(QStringLiteral("drawerHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#drawerHeader { background: qlineargradient(x1:0, y1:0, "
                                         "x2:1, y2:1, stop:0 #121212, stop:1 #0A0A0A); }"));
    header->setFixedHeight(150);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 16, 16, 16);
    headerLayout->addStretch(1);
    m_logo = new QToolButton(header);
    m_logo->setObjectName(QStringLiteral("drawerLogo"));
    m_logo->setAccessibleName(tx("sidebar.logoOpenLogin", "Giris ekranina git"));
    m_logo->setIcon(QIcon(logoPixmap(48, devicePixelRatioF())));
    m_logo->setIconSize(QSize(48, 48));
    m_logo->setFixedSize(52, 52);
    m_logo->setAutoRaise(true);
    m_logo->setCursor(Qt::PointingHandCursor);
    m_logo->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 12px; } "
                       "QToolButton:hover { background: rgba(249,68,58,0.16); }"));
    // close() starts the slide-out before the callback runs. Callbacks that rebuild the shell then
    // carry the drawer's position and closing state into the new frame, so the slide-out continues
    // there.
    connect(m_logo, &QToolButton::clicked, this, [this, onLogoTap] {
        close();
        onLogoTap();
    });
    headerLayout->addWidget(m_logo, 0, Qt::AlignLeft | Qt::AlignBottom);
    column->addWidget(header);
    column->addSpacing(8);

    const QString normalText = dark ? QStringLiteral("white") : QStringLiteral("#1A1F2B");
    for (int i = 0; i < labels.size(); ++i) {
        const bool selected = i == selectedIndex;
        // The selected entry gets an accent icon, red semibold text and a faint red background;
        // the others get a grey icon and the theme's text colour.
        auto* entry = new QPushButton(
            lineQIcon(kSectionIcons[i], selected ? colors::accent : QColor(0x9E, 0x9E, 0x9E), 22),
            QStringLiteral("  ") + labels[i], m_panel);
        entry->setObjectName(QStringLiteral("drawerEntry%1").arg(i));
        // The blanks only space the text from the icon; a screen reader reads the label.
        entry->setAccessibleName(labels[i]);
        entry->setIconSize(QSize(22, 22));
        entry->setCursor(Qt::PointingHandCursor);
        entry->setFixedHeight(48);
        entry->setStyleSheet(
            QStringLiteral("QPushButton { text-align: left; padding-left: 20px; border: none; "
                           "font-size: 14px; color: %1; font-weight: %2; background: %3; }")
                .arg(selected ? QStringLiteral("#F9443A") : normalText,
                     selected ? QStringLiteral("600") : QStringLiteral("400"),
                     selected ? QStringLiteral("rgba(249,68,58,0.08)")
                              : QStringLiteral("transparent")));
        // As with the logo, the drawer is closed first so that any rebuild triggered by onSelect
        // can carry on the closing slide.
        connect(entry, &QPushButton::clicked, this, [this, onSelect, i] {
            close();
            onSelect(i);
        });
        column->addWidget(entry);
        m_entries.append(entry);
    }
    auto* divider = new QFrame(m_panel);
    divider->setFixedHeight(1);
    divider->setStyleSheet(dark ? QStringLiteral("background: rgba(255,255,255,0.12);")
                                : QStringLiteral("background: #E6EBF2;"));
    column->addWidget(divider);
    m_logout = new QPushButton(lineQIcon(LineIcon::logout, kLogoutRed, 22),
                               QStringLiteral("  ") + tx("auth.logout", "Çıkış yap"), m_panel);
    m_logout->setObjectName(QStringLiteral("drawerLogout"));
    m_logout->setAccessibleName(tx("auth.logout", "Çıkış yap"));
    m_logout->setIconSize(QSize(22, 22));
    m_logout->setFixedHeight(48);
    m_logout->setCursor(Qt::PointingHandCursor);
    m_logout->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 20px; "
                                           "border: none; font-size: 14px; color: #FF5252; "
                                           "background: transparent; }"));
    connect(m_logout, &QPushButton::clicked, this, [this, onLogout] {
        close();
        onLogout();
    });
    column->addWidget(m_logout);
    column->addStretch(1);

    // Each tick moves the panel and repaints the scrim. The finished handler hides the drawer only
    // after a slide-out, so a finished slide-in leaves it open.
    m_slide = new ClockAnimation(pagesClock(), std::chrono::milliseconds(kSlideMs), this);
    connect(m_slide, &ClockAnimation::ticked, this, [this] {
        place();
        update();
    });
    connect(m_slide, &ClockAnimation::finished, this, [this] {
        if (m_closing) {
            m_closing = false;
            hide();
        }
    });
    // Watching the parent lets the overlay follow resizes of the frame; see eventFilter.
    parent->installEventFilter(this);
    hide();
}

void ShellDrawer::open() {
    // Clearing m_closing lets an open() during a slide-out turn it around from wherever it
    // currently is.
    m_closing = false;
    show();
    raise();
    // Positioned before the animation starts, so the first frame appears at the current slide
    // position rather than at a stale geometry.
    place();
    m_slide->forward();
}

void ShellDrawer::close() {
    // Not isVisible(): a drawer of a frame that is not shown yet can be on its way out.
    if (isHidden() || m_closing) {
        return;
    }
    // reverse() runs the value back toward 0. The finished handler then sees m_closing and hides
    // the drawer.
    m_closing = true;
    m_slide->reverse();
}

double ShellDrawer::position() const {
    // This is the raw, linear animation value: 0 is fully out and 1 is fully in. panelLeft and
    // scrimAlpha shape it.
    return m_slide->value();
}

void ShellDrawer::continueFrom(double position, bool closing) {
    // Puts the new drawer at the point the old one had reached.
    m_slide->jumpTo(position);
    // Cleared before the branch because close() returns early while m_closing is set, and this
    // fresh drawer must start its own reverse.
    m_closing = false;
    show();
    raise();
    place();
    if (closing) {
        close();
    } else {
        m_slide->forward();
    }
}

int ShellDrawer::panelLeft() const {
    // The panel's left edge follows ease-out-cubic. At position 0 it sits at -kPanelWidth. At
    // position 0.5 the curve gives 0.875, so it sits at -0.125 × kPanelWidth.
    return -int(
        std::lround((1.0 - curves::easeOutCubic().valueForProgress(position())) * kPanelWidth));
}

int ShellDrawer::scrimAlpha() const {
    // Black at 54 % once fully in.
    return int(std::lround(138 * position()));
}

void ShellDrawer::place() {
    // Covers the whole parent, so the scrim and the outside-click area match the frame. The panel
    // is then set to the full height at the current slide offset.
    setGeometry(parentWidget()->rect());
    m_panel->setGeometry(panelLeft(), 0, kPanelWidth, height());
}

bool ShellDrawer::eventFilter(QObject* watched, QEvent* event) {
    // Only a visible drawer is repositioned here; a hidden one is placed when open() or
    // continueFrom() shows it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ShellDrawer::mousePressEvent(QMouseEvent* event) {
    // A press outside the panel starts the slide-out.
    if (!m_panel->geometry().contains(event->position().toPoint())) {
        close();
    }
    // The press is accepted whether or not it closes the drawer, so it never reaches the widgets
    // under the scrim.
    event->accept();
}

void ShellDrawer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The scrim alpha follows the slide position, from clear at 0 to 138 when fully in.
    p.fillRect(rect(), QColor(0, 0, 0, scrimAlpha()));
}

// --- SectionSwitcher ---

SectionSwitcher::SectionSwitcher(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sectionBody"));
    // The cross-fade length comes from MainShell::kSwitchMs, so the shell and this widget share
    // one duration.
    m_animation =
        new ClockAnimation(pagesClock(), std::chrono::milliseconds(MainShell::kSwitchMs), this);
    connect(m_animation, &ClockAnimation::ticked, this, [this](double t) {
        // The incoming page's own ease-out-cubic, and over it the transition's ease-out-cubic.
        const double in =
            curves::easeOutCubic().valueForProgress(curves::easeOutCubic().valueForProgress(t));
        if (m_page) {
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_page->graphicsEffect())) {
                effect->setOpacity(in);
            }
            // The incoming page starts shifted 4 % of the width right and 2 % of the height down,
            // and slides back to (0, 0). For example, at in = 0 in a 1000-pixel-wide body it sits
            // 40 pixels right.
            m_page->move(int((1 - in) * 0.04 * width()), int((1 - in) * 0.02 * height()));
        }
        update();
    });
    connect(m_animation, &ClockAnimation::finished, this, [this] {
        if (m_page) {
            // Removing the effect means the settled page is drawn directly rather than through an
            // opacity effect at 1.
            m_page->setGraphicsEffect(nullptr);
            m_page->move(0, 0);
        }
        m_outgoingStill = QPixmap();
        if (m_outgoing) {
            m_outgoing->deleteLater();
        }
        update();
    });
}

bool SectionSwitcher::isSwitching() const {
    return m_animation->isRunning();
}

void SectionSwitcher::setPage(int key, QWidget* page) {
    QWidget* previous = m_page;
    m_page = page;
    m_key = key;
    // The switcher takes the page as its child, sized to the current body.
    page->setParent(this);
    page->setGeometry(rect());
    // The first page is shown at once, with no cross-fade and no still.
    if (!previous) {
        page->show();
        return;
    }
    // If a switch is still running, its outgoing page is dropped now; only the most recent
    // previous page is drawn beneath the new one.
    if (m_outgoing) {
        m_outgoing->deleteLater();
    }
    // The outgoing page lives until the switch ends, drawn as a still beneath the new one.
    m_outgoingStill = previous->size().isEmpty() ? QPixmap() : previous->grab();
    previous->hide();
    m_outgoing = previous;
    auto* effect = new QGraphicsOpacityEffect(page);
    // Starting at opacity 0 keeps the new page from flashing fully visible before the first tick.
    effect->setOpacity(0);
    page->setGraphicsEffect(effect);
    page->show();
    page->raise();
    restartFromZero();
}

void SectionSwitcher::restartFromZero() {
    // Always starts from 0, even if a switch was already part-way through.
    m_animation->restart();
}

QWidget* SectionSwitcher::releasePage() {
    // Stopping here skips the finished handler, so its cleanup of the still and the outgoing page
    // is done here instead.
    if (m_animation->isRunning()) {
        m_animation->stop();
        m_outgoingStill = QPixmap();
        if (m_outgoing) {
            m_outgoing->deleteLater();
        }
    }
    QWidget* page = m_page;
    if (page) {
        page->setGraphicsEffect(nullptr);
        page->move(0, 0);
        page->hide();
        // The page is detached, hidden and reset to its natural placement; the caller now owns it.
        page->setParent(nullptr);
    }
    m_page = nullptr;
    // With m_page cleared, the next setPage shows its page directly, without a cross-fade.
    m_key = -1;
    return page;
}

void SectionSwitcher::paintEvent(QPaintEvent*) {
    if (m_outgoingStill.isNull() || !m_animation->isRunning()) {
        return;
    }
    // The outgoing page runs back from 1 along ease-in-cubic, under the same fade and slide.
    const double out = curves::easeOutCubic().valueForProgress(
        curves::easeInCubic().valueForProgress(1.0 - m_animation->value()));
    QPainter p(this);
    // The still slides off toward the bottom-right, and the clip keeps it inside the body. Because
    // this is the parent's paint, it always lies under the incoming page.
    p.setClipRect(rect());
    p.setOpacity(out);
    p.drawPixmap(QPointF((1 - out) * 0.04 * width(), (1 - out) * 0.02 * height()), m_outgoingStill);
}

void SectionSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_page) {
        m_page->resize(size());
        // While a switch runs, the tick handler owns the page's offset, so the page is only
        // snapped back to (0, 0) when the switcher is idle.
        if (!m_animation->isRunning()) {
            m_page->move(0, 0);
        }
    }
}

// --- MainShell ---

MainShell::MainShell(int generation, bool isDark, std::function<void()> onToggleTheme,
                     ShellHooks hooks, QWidget* parent)
    : QWidget(parent), m_generation(generation), m_isDark(isDark),
      m_onToggleTheme(std::move(onToggleTheme)), m_hooks(std::move(hooks)) {
    // The generation number in the object name tells apart shells created one after another.
    setObjectName(QStringLiteral("mainShell-%1").arg(generation));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The body is created without a parent; each rebuild places it into the current frame's
    // layout.
    m_body = new SectionSwitcher;
    rebuild();
    // The stored profile is only loaded when an AuthStore is registered. The coroutine runs
    // detached through startTask, without holding a pointer to the shell.
    if (ServiceLocator::instance().isRegistered<AuthStore>()) {
        startTask([]() -> QCoro::Task<> {
            const std::shared_ptr<AuthStore> store = ServiceLocator::instance().get<AuthStore>();
            co_await store->loadStoredProfile();
        });
    }
}

MainShell::~MainShell() {
    // The body may be parked outside the frame between rebuilds.
    if (m_body && !m_body->parent()) {
        // A body still inside a frame is deleted with the frame as its Qt child; one that is
        // parked without a parent must be deleted here.
        delete m_body;
    }
}

void MainShell::setDark(bool isDark) {
    // Setting the same theme again does nothing, which avoids a needless rebuild.
    if (isDark == m_isDark) {
        return;
    }
    m_isDark = isDark;
    rebuild();
}

QStringList MainShell::sectionLabels() const {
    // The order here is the section index used across the file, and it matches kSectionIcons and
    // sectionHelpItems.
    return {tx("nav.remote", "Uzak masaüstü"), tx("nav.dashboard", "Dashboard"),
            tx("nav.devices", "Cihazlar"), tx("nav.settings", "Ayarlar")};
}

QList<SectionHelp> MainShell::sectionHelpItems() const {
    return {
        {tx("help.remote.title", "Uzak masaüstü yardımı"),
         tx("help.remote.body",
            "Bu sayfadan ekran paylaşımı başlatabilir veya uzaktaki bir cihaza "
            "bağlanabilirsiniz.\n\n- Paylaşımı Başlat: Bu cihazı host olarak açarsınız.\n- "
            "Bağlantıya Katıl: Kod ve şifre ile viewer olarak bağlanırsınız.\n- Güvenlik için kod "
            "ve şifreyi sadece doğru kişiyle paylaşın.")},
        {tx("help.dashboard.title", "Dashboard yardımı"),
         tx("help.dashboard.body",
            "Dashboard kartları anlık durumu gösterir.\n\n- Aktif oturumlar ve bağlı cihazlar "
            "otomatik yenilenir.\n- Grafikler son verilerin trendini gösterir.\n- Beklenmeyen "
            "düşüş/yükselişlerde bağlantı günlüklerini kontrol edin.")},
        {tx("help.devices.title", "Cihazlar yardımı"),
         tx("help.devices.body",
            "Bu alanda cihazlarınızı listeleyip yönetebilirsiniz.\n\n- Cihaz durumu ve bağlantı "
            "bilgilerini kontrol edin.\n- Yetkisiz görünen cihazları kaldırın.\n- Cihaz "
            "isimlerini anlamlı şekilde düzenleyin.")},
        {tx("help.settings.title", "Ayarlar yardımı"),
         tx("help.settings.body",
            "Genel uygulama ayarlarına bu bölümden ulaşırsınız.\n\n- Güncellemeler otomatik "
            "olarak her 15 dakikada bir kontrol edilir.\n- Şimdi güncelleme kontrol et butonu "
            "ile manuel kontrol yapabilirsiniz.\n- Uygulama sürüm bilgisi bu alanda görünür.")},
    };
}

SectionHelp MainShell::currentHelp() const {
    // Any out-of-range index falls back to the nearest section; for example, -1 shows the remote
    // desktop help.
    return sectionHelpItems().at(std::clamp(m_selectedIndex, 0, 3));
}

QWidget* MainShell::currentPage() const {
    return m_body ? m_body->page() : nullptr;
}

HomePage* MainShell::homePage() const {
    return qobject_cast<HomePage*>(currentPage());
}

QWidget* MainShell::sectionPage(int index) {
    // Each call creates a new page that the caller takes over. Index 0 and any index outside 1..3
    // give the home page. Both callbacks hold a QPointer, so they do nothing once the shell is
    // gone.
    switch (index) {
    case 1:
        return sectionpages::dashboardPage(
            [self = QPointer<MainShell>(this)] {
                if (self) {
                    // The dashboard's link jumps to section 2, the devices list.
                    self->selectSection(2);
                }
            },
            m_hooks.sessionPages);
    case 2:
        return sectionpages::devicesPage();
    case 3:
        return sectionpages::settingsPage();
    default:
        return new HomePage(
            [self = QPointer<MainShell>(this)] {
                if (self) {
                    self->refreshAfterSignIn();
                }
            },
            m_hooks.sessionPages);
    }
}

void MainShell::rebuild() {
    // A call made while a rebuild is already in progress is ignored.
    if (m_rebuilding) {
        return;
    }
    m_rebuilding = true;
    const bool signedIn = isLoggedIn();
    m_wide = screenWidthOf(this) >= kWideFrom;
    // Signed out, the body always shows section 0, but m_selectedIndex keeps its value. For
    // example, a selected index of 2 while signed out gives key 0, and devices returns once the
    // user signs in.
    const int key =
        signedIn ? (m_selectedIndex >= 1 && m_selectedIndex <= 3 ? m_selectedIndex : 0) : 0;

    // A drawer on its way in or out goes on moving in the new frame.
    std::optional<std::pair<double, bool>> drawerSlide;
    if (m_drawer && !m_drawer->isHidden()) {
        drawerSlide.emplace(m_drawer->position(), m_drawer->isClosing());
    }
    // The old rail index lets the new rail animate its mark from the previous item. It is reset to
    // -1 so that a layout without a rail records none.
    const int previousRailIndex = std::exchange(m_railIndex, -1);

    // The body survives the rebuild: the page in it keeps its state (the landing page's
    // entrance is not run again).
    m_body->setParent(nullptr);
    // Later: a rebuild often starts in a handler of a widget inside the old frame.
    if (m_frame) {
        // Removed from the layout right away so the new frame takes its place in the same pass.
        layout()->removeWidget(m_frame);
        m_frame->hide();
        m_frame->deleteLater();
    }
    // These belong to the old frame and go with it, so they are cleared before the new layout may
    // fill them again.
    m_sidebar = nullptr;
    m_topBar = nullptr;
    m_drawer = nullptr;
    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("shellFrame"));
    layout()->addWidget(m_frame);

    const SectionHelp help = currentHelp();
    // help is captured by reference; this is only sound because topBar is called inside this
    // rebuild and not stored.
    auto topBar = [this, &help](bool narrow) {
        ShellTopBar::Fields fields;
        if (narrow) {
            fields.onMenu = [self = QPointer<MainShell>(this)] {
                if (self) {
                    self->openDrawer();
                }
            };
        }
        // The top bar is only built in the two signed-in layouts, so this is always true here.
        fields.isLoggedIn = true;
        fields.onLogout = [self = QPointer<MainShell>(this)] {
            // The top bar takes a plain callback, so the logout confirmation coroutine runs
            // detached and checks that the shell still exists.
            startTask([self]() -> QCoro::Task<> {
                if (self) {
                    co_await self->confirmLogout();
                }
            });
        };
        fields.isDark = m_isDark;
        fields.onToggleTheme = m_onToggleTheme;
        fields.helpTitle = help.title;
        fields.helpBody = help.body;
        return new ShellTopBar(std::move(fields), m_frame);
    };
    // Built once and copied into the sidebar or drawer. Each checks the QPointer, because the
    // shell can be destroyed while its widgets still hold them.
    auto onSelect = [self = QPointer<MainShell>(this)](int index) {
        if (self) {
            self->selectSection(index);
        }
    };
    auto onLogout = [self = QPointer<MainShell>(this)] {
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->confirmLogout();
            }
        });
    };
    auto onLogo = [self = QPointer<MainShell>(this)] {
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->openLoginPage();
            }
        });
    };

    if (!signedIn) {
        // Signed out, the frame holds only the body, with no rail, top bar or drawer.
        auto* column = new QVBoxLayout(m_frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(m_body);
    } else if (m_wide) {
        auto* row = new QHBoxLayout(m_frame);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        m_sidebar = new ShellSidebar(m_selectedIndex, previousRailIndex, onSelect, onLogout, onLogo,
                                     sectionLabels(), m_frame);
        // Recorded so that the next rebuild can animate the rail mark from this item.
        m_railIndex = m_selectedIndex;
        row->addWidget(m_sidebar);
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        // Section 0 in the wide layout shows no top bar, so its page has the full column height.
        if (m_selectedIndex != 0) {
            m_topBar = topBar(false);
            column->addWidget(m_topBar);
        }
        column->addWidget(m_body, 1);
        row->addLayout(column, 1);
    } else {
        auto* column = new QVBoxLayout(m_frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_topBar = topBar(true);
        column->addWidget(m_topBar);
        column->addWidget(m_body, 1);
        m_drawer =
            new ShellDrawer(m_selectedIndex, sectionLabels(), onSelect, onLogout, onLogo, m_frame);
        // Only set when the old frame had a visible drawer. Otherwise the new drawer stays hidden
        // until openDialogShell's counterpart, openDrawer, is called.
        if (drawerSlide) {
            m_drawer->continueFrom(drawerSlide->first, drawerSlide->second);
        }
    }
    // Reparenting to nullptr hid the body, so it must be shown again in its new place.
    m_body->show();
    m_built = true;

    // A new page is only made when the section key changes or there is no page. A theme or width
    // rebuild on the same section keeps the page and, for the home page, only refreshes it.
    if (m_body->key() != key || !m_body->page()) {
        m_body->setPage(key, sectionPage(key));
    } else if (auto* home = qobject_cast<HomePage*>(m_body->page())) {
        home->refresh();
    }
    m_rebuilding = false;
}

void MainShell::openDrawer() {
    if (m_drawer) {
        m_drawer->open();
    }
}

void MainShell::selectSection(int index) {
    // Home can always be chosen. Other sections need a session; when signed out, the login page
    // opens instead and the index is left unchanged.
    if (isLoggedIn() || index == 0) {
        m_selectedIndex = index;
        rebuild();
        return;
    }
    startTask([self = QPointer<MainShell>(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->openLoginPage();
        }
    });
}

QCoro::Task<> MainShell::confirmLogout() {
    // Without a root navigator there is nowhere to show the dialog, so logout is not offered.
    Navigator* navigator = Navigator::rootOf(this);
    if (!navigator) {
        co_return;
    }
    // Held across the await, because the shell can be destroyed while the dialog is open.
    QPointer<MainShell> self(this);
    // Fades in and grows from 0.96 over 260 ms on ease-out-cubic.
    DialogShellOptions options;
    options.style.scaleFrom = 0.96;
    options.style.curvedFade = true;
    options.style.opening = curves::easeOutCubic();
    options.duration = std::chrono::milliseconds(260);
    options.clock = &pagesClock();
    options.barrierColor = QColor(0, 0, 0, 148);
    Route* route = openDialogShell(navigator, logoutDialog(m_isDark), options);
    const RouteResult result = co_await route->result();
    // Only an explicit true from the confirm button signs out; an empty result or false leaves the
    // session as it is.
    if (self && result && result->toBool()) {
        performLogout();
    }
}

void MainShell::performLogout() {
    // With an AuthStore, the logout runs as a detached task; without one, the current access token
    // is cleared directly.
    if (ServiceLocator::instance().isRegistered<AuthStore>()) {
        startTask([]() -> QCoro::Task<> {
            const std::shared_ptr<AuthStore> store = ServiceLocator::instance().get<AuthStore>();
            co_await store->logout();
        });
    } else {
        setCurrentAccessToken(std::nullopt);
    }
    // The figures were fetched for the account that just left.
    if (ServiceLocator::instance().isInstantiated<DashboardStore>()) {
        ServiceLocator::instance().get<DashboardStore>()->reset();
    }
    // The shell goes back to the home section so that the signed-out layout shows section 0.
    m_selectedIndex = 0;
    rebuild();
}

void MainShell::refreshAfterSignIn() {
    // The frame is rebuilt first, so that any version check the hook starts runs over the
    // signed-in layout.
    rebuild();
    if (m_hooks.checkRequiredVersion) {
        m_hooks.checkRequiredVersion();
    }
}

QCoro::Task<> MainShell::openLoginPage() {
    Navigator* navigator = Navigator::rootOf(this);
    if (!navigator) {
        co_return;
    }
    QPointer<MainShell> self(this);
    // The out transition draws on the navigator, so it holds a QPointer to it rather than a raw
    // pointer.
    QPointer<Navigator> host(navigator);
    Navigator::RouteTransitions transitions;
    transitions.in = [](QWidget* page) {
        fadeSlideIn(page, std::chrono::milliseconds(kLoginRouteInMs));
    };
    transitions.out = [host](QWidget* page) {
        fadeSlideOutStill(page, host, std::chrono::milliseconds(kLoginRouteOutMs));
    };
    auto* page = new LoginPage;
    const RouteResult result = co_await navigator->pushForResult(page, transitions);
    // Only a true result, returned after a successful sign-in, rebuilds the frame; backing out
    // leaves it as it was.
    if (self && result && result->toBool()) {
        refreshAfterSignIn();
    }
}

void MainShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a change of width class causes a rebuild. The class is measured on the screen, not on
    // this widget, and m_built skips events that arrive before the first build.
    if (m_built && (screenWidthOf(this) >= kWideFrom) != m_wide) {
        rebuild();
    }
}

void MainShell::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Queued: the root view is still walking the old widgets when it tells them.
    if (event->type() == QEvent::LanguageChange && m_built && !m_languageRebuildQueued) {
        // The flag folds a burst of LanguageChange events into one queued rebuild; it is cleared
        // just before that rebuild runs.
        m_languageRebuildQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_languageRebuildQueued = false;
                rebuild();
            },
            Qt::QueuedConnection);
    }
}

} // namespace kivo
