/*
 * Shows the landing page's two action cards, the sign-in prompt, two banner slots and an error
 * line in a centred column that scrolls only vertically. HomeActionCard paints its own rounded
 * ground, moving its scale toward a target on hover and press through a short ClockAnimation.
 * setEntrance fades it and lowers its contents. HomePage runs one entrance animation that staggers
 * the two cards. It rebuilds the column in arrange() when the width crosses kTwoCardWidth or the
 * sign-in state changes. A card's button pushes the page that SessionPages returns.
 */
#include "pages/HomePage.h"

#include "core/AccessToken.h"
#include "pages/AuthPages.h"
#include "pages/PageKit.h"
#include "pages/SessionPages.h"
#include "ui/AdSlot.h"
#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/Curves.h"
#include "ui/Navigator.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
// Length of the whole entrance; each card uses only a slice of it, through interval.
constexpr std::chrono::milliseconds kEntrance{1200};
constexpr std::chrono::milliseconds kScaleMs{160};

double interval(double t, double begin, double end) {
    // Maps t to its place inside [begin, end], clamped to 0..1. t = 0.4 in 0.2..0.9 gives 0.2 /
    // 0.7 ≈ 0.29.
    return std::clamp((t - begin) / (end - begin), 0.0, 1.0);
}
} // namespace

// --- HomeActionCard ---

HomeActionCard::HomeActionCard(LineIcon icon, const QString& title, const QString& description,
                               const QString& buttonLabel, std::function<void()> onPressed,
                               QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(335);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 32, 28, 28);
    column->setSpacing(14);
    column->addStretch(1);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(lineIcon(icon, colors::accent, 56, devicePixelRatioF()));
    column->addWidget(iconLabel, 0, Qt::AlignHCenter);
    QLabel* titleLabel =
        plainLabel(title, this, QStringLiteral("font-size: 22px; font-weight: 700;"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setWordWrap(true);
    column->addWidget(titleLabel);
    QLabel* text = plainLabel(description, this, QStringLiteral("font-size: 14px;"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addSpacing(8);
    m_button = new GradientButton(WindowSizedButton::kUnbounded, buttonLabel, false, std::nullopt,
                                  std::move(onPressed), this);
    m_button->setMinimumHeight(46);
    // The button receives the press rather than the card, so the card watches it in order to scale
    // with it.
    m_button->installEventFilter(this);
    column->addWidget(m_button);
    column->addStretch(1);

    m_scaleAnimation = new ClockAnimation(pagesClock(), kScaleMs, this);
    connect(m_scaleAnimation, &ClockAnimation::ticked, this, [this](double t) {
        // Each tick moves from m_scaleFrom toward m_targetScale along ease-out cubic. Going from
        // 1.0 to 1.02, an eased 0.5 gives 1.01.
        m_scale = m_scaleFrom +
                  (m_targetScale - m_scaleFrom) * curves::easeOutCubic().valueForProgress(t);
        update();
    });
}

HomeActionCard::~HomeActionCard() = default;

void HomeActionCard::setEntrance(double value) {
    m_entrance = value;
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    // The opacity effect exists only while the card is partly entered, and is removed at 1.
    if (value >= 1.0) {
        if (effect) {
            setGraphicsEffect(nullptr);
        }
    } else {
        if (!effect) {
            effect = new QGraphicsOpacityEffect(this);
            setGraphicsEffect(effect);
        }
        effect->setOpacity(value);
    }
    // The slide up draws the card lower inside its own box; see paintEvent and the margins.
    auto* column = static_cast<QVBoxLayout*>(layout());
    // At a height of 335, value 0 gives a drop of 40: top margin 72, bottom max(0, -12) = 0. Value
    // 0.5 gives 20: margins 52 and 8.
    const int drop = int(std::lround((1.0 - value) * 0.12 * height()));
    column->setContentsMargins(28, 32 + drop, 28, std::max(0, 28 - drop));
    update();
}

void HomeActionCard::setTargetScale(double scale) {
    // Only a new scale redraws.
    if (scale == m_targetScale) {
        return;
    }
    // Starts from the scale currently drawn, so a change mid-animation continues without a jump.
    m_scaleFrom = m_scale;
    m_targetScale = scale;
    m_scaleAnimation->restart();
}

bool HomeActionCard::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        // Enter and HoverEnter can both arrive; the flag keeps the second from restarting the
        // animation.
        if (!m_hovered) {
            m_hovered = true;
            setTargetScale(kHoverScale);
        }
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        if (m_hovered) {
            m_hovered = false;
            setTargetScale(1.0);
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool HomeActionCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_button) {
        if (event->type() == QEvent::MouseButtonPress) {
            setTargetScale(kPressedScale);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // On release the card returns to the hover scale if the pointer is still over it,
            // otherwise to 1.
            setTargetScale(m_hovered ? kHoverScale : 1.0);
        }
    }
    // The base result is returned, so the button still handles its own press and release.
    return QWidget::eventFilter(watched, event);
}

// A press anywhere on the card, its texts included, presses it as one on its button does.
void HomeActionCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setTargetScale(kPressedScale);
    }
    // Accepted, so the press does not travel on to the parent widgets.
    event->accept();
}

void HomeActionCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setTargetScale(m_hovered ? kHoverScale : 1.0);
    }
    event->accept();
}

QRectF HomeActionCard::backgroundRect() const {
    // Only the card's ground grows and shrinks; its texts and button keep their size.
    const double drop = (1.0 - m_entrance) * 0.12 * height();
    // Inset far enough that the ground at the hover scale stays inside the card's box.
    const double dx = std::max(4.0, (kHoverScale - 1) / 2 * width() + 1);
    // At kHoverScale 1.02 and a width of 400, dx is 0.01 × 400 + 1 = 5. Narrower cards fall back
    // to 4.
    const double dy = std::max(4.0, (kHoverScale - 1) / 2 * height() + 1);
    const QRectF box = QRectF(rect()).adjusted(dx, dy, -dx, -dy);
    const QPointF c = box.center();
    // The ground is scaled about the box centre and then lowered by the same drop that setEntrance
    // adds to the top margin.
    return QRectF(c.x() - box.width() * m_scale / 2, c.y() - box.height() * m_scale / 2,
                  box.width() * m_scale, box.height() * m_scale)
        .translated(0, drop);
}

void HomeActionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDarkPalette(this);
    const QRectF box = backgroundRect();
    // A translucent red edge while hovered, otherwise a faint light or grey edge for the palette.
    p.setPen(QPen(m_hovered ? QColor(249, 68, 58, 110)
                            : (dark ? QColor(255, 255, 255, 26) : QColor(0xE5, 0xEA, 0xF2)),
                  1.2));
    p.setBrush(dark ? QColor(0x12, 0x18, 0x27) : QColor(Qt::white));
    p.drawRoundedRect(box, 22, 22);
}

// --- HomePage ---

HomePage::HomePage(std::function<void()> onSignedIn, std::shared_ptr<SessionPages> sessionPages,
                   QWidget* parent)
    : QWidget(parent), m_onSignedIn(std::move(onSignedIn)),
      m_sessionPages(std::move(sessionPages)) {
    setObjectName(QStringLiteral("homePage"));
    setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    m_scroll = scroll;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The content takes its width from the viewport, so it never scrolls sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Viewport resizes are filtered, so the content is refitted when a scroll bar appears or goes.
    scroll->viewport()->installEventFilter(this);
    auto* area = new QWidget;
    area->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(area);
    centring->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_content = new QWidget(area);
    m_content->setMaximumWidth(kMaxContentWidth);
    // Top and horizontal-centre alignment keeps the capped content centred in wider windows.
    centring->addWidget(m_content, 0, Qt::AlignTop | Qt::AlignHCenter);
    scroll->setWidget(area);
    outer->addWidget(scroll);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // The two cards' buttons differ only in the page they open: host for this card, viewer for the
    // next.
    m_hostCard = new HomeActionCard(
        LineIcon::screenShare, QStringLiteral("Bu Cihazı Paylaşın"),
        QStringLiteral("Ekranınızı güvenli şekilde paylaşın ve bağlantı kodunu karşı tarafla "
                       "iletin."),
        QStringLiteral("Paylaşımı Başlat"), [this] { openPage(true); }, m_content);
    m_hostCard->setObjectName(QStringLiteral("hostCard"));
    m_viewerCard = new HomeActionCard(
        LineIcon::connectedTv, QStringLiteral("Uzak Cihaza Bağlanın"),
        QStringLiteral("Diğer cihazdaki ekranı görüntüleyin ve gerektiğinde kontrol edin."),
        QStringLiteral("Bağlantıya Katıl"), [this] { openPage(false); }, m_content);
    m_viewerCard->setObjectName(QStringLiteral("viewerCard"));
    m_between = new AdSlot(AdSize::banner, QStringLiteral("remote_between"), m_content);
    m_footer = new AdSlot(AdSize::banner, QStringLiteral("remote_footer"), m_content);
    // Stays hidden until openPage reports an error.
    m_message = plainLabel(QString(), m_content, QStringLiteral("color: #FF5252;"));
    m_message->setWordWrap(true);
    m_message->hide();

    m_entranceAnimation = new ClockAnimation(pagesClock(), kEntrance, this);
    connect(m_entranceAnimation, &ClockAnimation::ticked, this, [this](double t) {
        // Over the 1200 ms, the host card enters during 0 to 65 % (0 to 780 ms). The viewer card
        // enters during 20 to 90 % (240 to 1080 ms), each on its own eased curve.
        m_hostCard->setEntrance(curves::easeOutCubic().valueForProgress(interval(t, 0.0, 0.65)));
        m_viewerCard->setEntrance(curves::easeOutCubic().valueForProgress(interval(t, 0.2, 0.9)));
    });
    // Both cards start hidden and lowered until the animation runs on first show.
    m_hostCard->setEntrance(0);
    m_viewerCard->setEntrance(0);
    // Creates the prompt when signed out and performs the first arrange.
    refresh();
}

HomePage::~HomePage() = default;

int HomePage::contentWidth() const {
    // A width of 1000 gives min(952, 880) = 880; a width of 600 gives 552.
    return std::min(width() - 2 * kPadding, kMaxContentWidth);
}

void HomePage::fitContent() {
    // Inside the viewport, beside a vertical scroll bar too, so it never scrolls sideways;
    // the arrangement still follows the page's width, so a scroll bar cannot flip it.
    m_content->setFixedWidth(
        std::max(0, std::min(contentWidth(), m_scroll->viewport()->width() - 2 * kPadding)));
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Once per page: coming back from a pushed page shows the cards as they are.
    if (!m_entranceStarted) {
        m_entranceStarted = true;
        m_entranceAnimation->forward();
    }
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitContent();
    // Re-arranges only when the threshold is crossed: a width of 688 gives 640 and side by side,
    // 687 gives stacked.
    if ((contentWidth() >= kTwoCardWidth) != m_sideBySide) {
        arrange();
    }
}

bool HomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        fitContent();
    }
    return QWidget::eventFilter(watched, event);
}

void HomePage::refresh() {
    const bool signedOut = !isLoggedIn();
    if (signedOut && !m_prompt) {
        // Only while this page exists does the card's sign-in redraw it; the shell is told
        // in any case.
        m_prompt = new LoginPromptCard(
            [self = QPointer<HomePage>(this), onSignedIn = m_onSignedIn] {
                if (self) {
                    self->refresh();
                }
                if (onSignedIn) {
                    onSignedIn();
                }
            },
            m_content);
    } else if (!signedOut && m_prompt) {
        // Hidden at once, and deleted later; m_prompt is cleared, so arrange leaves it out.
        m_prompt->hide();
        m_prompt->deleteLater();
        m_prompt = nullptr;
    }
    m_between->rebuild();
    m_footer->rebuild();
    arrange();
}

void HomePage::arrange() {
    m_sideBySide = contentWidth() >= kTwoCardWidth;
    // Empties the column. The widgets it placed remain children of m_content and are added again
    // below.
    while (QLayoutItem* item = m_column->takeAt(0)) {
        if (QLayout* inner = item->layout()) {
            // The cards stay; only the items that placed them go.
            while (QLayoutItem* placed = inner->takeAt(0)) {
                delete placed;
            }
        }
        delete item;
    }
    // A spacing of 2.5 % of the screen width, e.g. 48 px on a 1920 px screen.
    const double gap = 0.025 * screenWidthOf(this);
    // Side by side the order is row, prompt, between slot, footer. Stacked it is host, between
    // slot, viewer, prompt, footer.
    if (m_sideBySide) {
        auto* row = new QHBoxLayout;
        row->setSpacing(int(std::lround(gap)));
        row->addWidget(m_hostCard, 1, Qt::AlignTop);
        row->addWidget(m_viewerCard, 1, Qt::AlignTop);
        m_column->addLayout(row);
        if (m_prompt) {
            m_column->addSpacing(20);
            m_column->addWidget(m_prompt);
        }
        m_column->addSpacing(16);
        m_column->addWidget(m_between);
        m_column->addWidget(m_footer);
    } else {
        m_column->addWidget(m_hostCard);
        m_column->addSpacing(16);
        m_column->addWidget(m_between);
        m_column->addWidget(m_viewerCard);
        if (m_prompt) {
            m_column->addSpacing(16);
            m_column->addWidget(m_prompt);
        }
        m_column->addSpacing(8);
        m_column->addWidget(m_footer);
    }
    // The error line and a closing stretch come last in both layouts; the stretch keeps the
    // content at the top.
    m_column->addWidget(m_message);
    m_column->addStretch(1);
    if (m_prompt) {
        // A newly created child of a visible widget stays hidden until shown, so the prompt is
        // shown explicitly.
        m_prompt->show();
    }
}

void HomePage::openPage(bool host) {
    Navigator* navigator = Navigator::of(this);
    // Without a navigator or session pages, a press does nothing.
    if (!navigator || !m_sessionPages) {
        return;
    }
    const SessionPages::Opening opening =
        host ? m_sessionPages->hostPage() : m_sessionPages->viewerPage();
    // The error is shown or cleared on each press. The page is pushed whenever one is returned,
    // even if an error came with it.
    m_message->setText(opening.error);
    m_message->setVisible(!opening.error.isEmpty());
    if (opening.page) {
        navigator->push(opening.page);
    }
}

} // namespace kivo
