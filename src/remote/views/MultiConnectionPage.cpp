/*
 * Builds the viewer workspace page. A bar at the top holds a back button and either a caption with
 * compact buttons or a scrollable strip of tab chips; below it, a stacked body shows either the
 * start view or one session view per open tab. MultiConnectionPageState holds the tabs and the
 * selection, and its changed signal drives redraw. redraw calls syncTabs, which matches the
 * m_views and m_chips hashes (keyed by tab id) to the state's tab list, then switches the bar's
 * button set and the body page. WorkspaceTabChip shows one tab's formatted code and its actions;
 * TabActionButton is a painted icon button with an animated scale and a delayed tooltip. The
 * destructor disposes the state before deleting the views that remain.
 */
#include "remote/views/MultiConnectionPage.h"

#include "core/Async.h"
#include "remote/SessionCode.h"
#include "remote/ViewerEventBus.h"
#include "remote/views/ConnectionRecordsView.h"
#include "remote/views/ViewerSessionView.h"
#include "remote/views/WorkspaceDialogsImpl.h"
#include "remote/views/WorkspaceIconButton.h"
#include "ui/AdSlot.h"
#include "ui/Controls.h"
#include "ui/Curves.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kivo {

namespace {

const QColor kOrange(0xFF, 0xAB, 0x40);
const QColor kBarBackground(0x0F, 0x0F, 0x0F);
// Length of each scale animation, which runs from whatever scale is current to targetScale.
constexpr int kScaleMs = 120;
// Hover time before the tooltip appears; leaving earlier stops the timer, so no tooltip shows.
constexpr int kTooltipDelayMs = 130;
constexpr int kTooltipShowMs = 1600;
// Padding on each side of a TabActionButton's icon: a 14.5 px tab icon gives ceil(14.5) + 8 = 23
// px buttons, an 18 px bar icon gives 26 px.
constexpr int kActionPadding = 4;

// Plain light-grey icon button, used for the back button and for the bar's layout without tabs.
QToolButton* compactButton(LineIcon icon, const QString& tooltip, QWidget* parent) {
    return workspaceIconButton(icon, QColor(0xE0, 0xE0, 0xE0), tooltip, parent);
}

} // namespace

// ---- TabActionButton -------------------------------------------------------------------

TabActionButton::TabActionButton(QString tooltip, QIcon icon, std::function<void()> onTap,
                                 QColor color, double size, QWidget* parent)
    : QWidget(parent), m_tooltip(std::move(tooltip)), m_icon(std::move(icon)),
      m_onTap(std::move(onTap)), m_color(std::move(color)), m_size(size),
      m_scaleAnimation(new QVariantAnimation(this)), m_tooltipDelay(new QTimer(this)) {
    // The button draws only an icon, so the tooltip text also serves as its accessible name.
    setAccessibleName(m_tooltip);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // sizeHint depends only on m_size, which the initializer list has already set, so the size can
    // be fixed here.
    setFixedSize(sizeHint());
    m_scaleAnimation->setDuration(kScaleMs);
    // Each animation step stores the interpolated scale for paintEvent and repaints.
    connect(m_scaleAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
    // Single-shot: enterEvent restarts it, so each hover shows at most one tooltip.
    m_tooltipDelay->setSingleShot(true);
    m_tooltipDelay->setInterval(kTooltipDelayMs);
    connect(m_tooltipDelay, &QTimer::timeout, this, [this] {
        // The timer can still fire after a leave that raced it, so the hover flag is checked
        // again; the text goes 4 px below the bottom centre.
        if (m_hovered) {
            QToolTip::showText(mapToGlobal(QPoint(width() / 2, height() + 4)), m_tooltip, this,
                               QRect(), kTooltipShowMs);
        }
    });
}

double TabActionButton::targetScale() const {
    // Pressed wins over hovered: a press while the pointer is over the button shrinks it to 0.92
    // instead of growing it.
    return m_pressed ? 0.92 : m_hovered ? 1.07 : 1.0;
}

QSize TabActionButton::sizeHint() const {
    // Rounds the icon size up before adding the padding, so a fractional icon never gets a button
    // narrower than its pixels.
    const int side = int(std::ceil(m_size)) + 2 * kActionPadding;
    return {side, side};
}

void TabActionButton::animateScale() {
    // Stopping first and restarting from the current m_scale lets a reversal mid-animation (e.g.
    // leave at 1.04) continue smoothly instead of jumping back to 1.0.
    m_scaleAnimation->stop();
    m_scaleAnimation->setStartValue(m_scale);
    m_scaleAnimation->setEndValue(targetScale());
    m_scaleAnimation->start();
    update();
}

void TabActionButton::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovered = true;
    m_tooltipDelay->start();
    animateScale();
}

// Clearing m_pressed as well means a release after a leave returns early in mouseReleaseEvent, so
// no tap fires.
void TabActionButton::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovered = false;
    m_pressed = false;
    m_tooltipDelay->stop();
    animateScale();
}

// The press is accepted for any button, so it does not reach the parent, such as a chip that
// selects its tab on release; only the left button marks the press.
void TabActionButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        animateScale();
    }
    event->accept();
}

void TabActionButton::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // Releases of other buttons, or releases with no press recorded here, do nothing.
    if (event->button() != Qt::LeftButton || !m_pressed) {
        return;
    }
    m_pressed = false;
    animateScale();
    // Released outside the box: the tap is cancelled.
    if (rect().contains(event->position().toPoint()) && m_onTap) {
        // A copy: the tap may close the tab this button belongs to.
        const std::function<void()> onTap = m_onTap;
        onTap();
    }
}

bool TabActionButton::event(QEvent* event) {
    // The tooltip follows its own timing (enterEvent), not the style's.
    if (event->type() == QEvent::ToolTip) {
        // Returning true swallows the style's tooltip event, so only the delayed tooltip from
        // enterEvent ever shows.
        return true;
    }
    return QWidget::event(event);
}

void TabActionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // Scaling about the centre makes the button grow evenly on all sides: at 1.07 the 24 px box of
    // a 26 px button spans about 25.7 px and stays inside the widget.
    p.translate(centre);
    p.scale(m_scale, m_scale);
    p.translate(-centre);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_hovered) {
        // Two outlines, the wider and fainter one first: i = 2 gives a 3 px pen at alpha 20, i = 1
        // a 1.5 px pen at alpha 40.
        for (int i = 2; i >= 1; --i) {
            QColor glow = m_color;
            glow.setAlpha(40 / i);
            p.setPen(QPen(glow, i * 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 6, 6);
        }
        // A faint fill at alpha 36 inside the outlines, in the button's colour.
        QColor fill = m_color;
        fill.setAlpha(36);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(box, 6, 6);
    }
    const QSizeF iconSize(m_size, m_size);
    // The icon box is m_size wide and centred; toAlignedRect rounds outward, so a 14.5 px icon is
    // painted into 15 px.
    const QRectF target(centre - QPointF(m_size / 2, m_size / 2), iconSize);
    m_icon.paint(&p, target.toAlignedRect());
}

// ---- WorkspaceTabChip ------------------------------------------------------------------

WorkspaceTabChip::WorkspaceTabChip(const ViewerTab& tab, MultiConnectionPageState& state,
                                   QWidget* parent)
    : QWidget(parent), m_tabId(tab.id), m_state(&state), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("tab-") + tab.id);
    setCursor(Qt::PointingHandCursor);
    // Five pixels shorter than the 31 px strip, so chips are 26 px high.
    setFixedHeight(MultiConnectionPage::kStripHeight - 5);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 0, 3, 0);
    row->setSpacing(0);
    m_label->setTextFormat(Qt::PlainText);
    row->addWidget(m_label, 1);

    // The actions can run, and their coroutines can resume, after the state is gone; the guarded
    // pointer turns them into no-ops then.
    QPointer<MultiConnectionPageState> target(&state);
    // The lambdas capture copies of the id and the tab rather than the chip, since closing the tab
    // deletes the chip.
    const QString id = tab.id;
    struct Action {
        const char* tooltip;
        LineIcon icon;
        QColor color;
        std::function<void()> onTap;
    };
    const double size = TabActionButton::kTabIconSize;
    // The first two actions post viewer commands by tab id and need no state; the other three go
    // through the state only while it lives, and detach and settings run as tasks through
    // startTask.
    const std::vector<Action> actions{
        {"Dosya Gonder", LineIcon::fileUpload, colors::accent,
         [id] { postViewerCommand(id, ViewerSessionCommand::sendFile); }},
        {"Kaydi Baslat / Durdur", LineIcon::recordDot, kOrange,
         [id] { postViewerCommand(id, ViewerSessionCommand::toggleRecord); }},
        {"Ayri Pencereye Tas", LineIcon::openInNew, Qt::white,
         [target, tab] {
             if (target) {
                 startTask([target, tab]() -> QCoro::Task<> { co_await target->detachTab(tab); });
             }
         }},
        {"Sekmeyi Kapat", LineIcon::close, Qt::white,
         [target, id] {
             if (target) {
                 target->closeTab(id);
             }
         }},
        {"Ayarlar", LineIcon::tune, Qt::white,
         [target, tab] {
             if (target) {
                 startTask([target, tab]() -> QCoro::Task<> {
                     co_await target->showConnectionSettingsDialog(tab);
                 });
             }
         }},
    };
    // With five 23 px tab buttons this sums to 115 px.
    int actionsWidth = 0;
    for (const Action& action : actions) {
        auto* button = new TabActionButton(QString::fromUtf8(action.tooltip),
                                           lineQIcon(action.icon, action.color, size), action.onTap,
                                           action.color, size, this);
        m_actions.append(button);
        row->addWidget(button);
        actionsWidth += button->sizeHint().width();
    }
    QFont font = m_label->font();
    font.setPixelSize(13);
    font.setBold(true);
    m_label->setFont(font);
    // Between 160 and 220 px: the code and the actions when they fit, the code cut short
    // when they do not.
    const QString text = formatSessionCode(tab.code);
    const QFontMetrics metrics(font);
    // Everything but the label: with five tab buttons, 115 + 9 + 3 + 6 = 133 px.
    const int chrome =
        actionsWidth + row->contentsMargins().left() + row->contentsMargins().right() + 6;
    const int wanted = metrics.horizontalAdvance(text) + chrome;
    // A text 60 px wide wants 193 px and keeps it; a 10 px text wants 143 px and gets 160; a 120
    // px text wants 253 px, gets 220, and is elided to 220 − 133 = 87 px.
    const int width =
        std::clamp(wanted, MultiConnectionPage::kTabMinWidth, MultiConnectionPage::kTabMaxWidth);
    setFixedWidth(width);
    m_label->setText(wanted <= width ? text
                                     : metrics.elidedText(text, Qt::ElideRight, width - chrome));
    // Applies the unselected grey and paint from the start.
    setSelected(false);
}

// Linear search by tooltip text; the first match wins.
TabActionButton* WorkspaceTabChip::action(const QString& tooltip) const {
    for (TabActionButton* button : m_actions) {
        if (button->tooltip() == tooltip) {
            return button;
        }
    }
    return nullptr;
}

void WorkspaceTabChip::setSelected(bool selected) {
    m_selected = selected;
    // The label colour goes through a stylesheet, while the box colours come from m_selected in
    // paintEvent.
    m_label->setStyleSheet(selected ? QStringLiteral("color: white;")
                                    : QStringLiteral("color: #8A8A8A;"));
    update();
}

void WorkspaceTabChip::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_state) {
        // Looks up the tab's current position by id, because indices shift as other tabs close; a
        // tab no longer in the list gives -1.
        const int position = [&] {
            const QList<ViewerTab>& tabs = m_state->tabs();
            for (int i = 0; i < tabs.size(); ++i) {
                if (tabs.at(i).id == m_tabId) {
                    return i;
                }
            }
            return -1;
        }();
        // A tab controller may not exist; then a tap on the chip selects nothing.
        if (position >= 0 && m_state->tabController()) {
            m_state->tabController()->setIndex(position);
        }
    }
    // The base class still handles the release after any selection.
    QWidget::mouseReleaseEvent(event);
}

void WorkspaceTabChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A half-pixel inset puts the 1 px border on pixel centres, so it is not cut at the widget's
    // edges.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_selected) {
        QColor fill = colors::accent;
        fill.setAlpha(46);
        p.setBrush(fill);
        p.setPen(QPen(colors::accent, 1.2));
    } else {
        p.setBrush(QColor(0x16, 0x16, 0x16));
        p.setPen(QPen(QColor(0x26, 0x26, 0x26), 1));
    }
    p.drawRoundedRect(box, 8, 8);
}

// ---- MultiConnectionPage ---------------------------------------------------------------

MultiConnectionPage::MultiConnectionPage(MultiConnectionPageState::Services services,
                                         ViewServicesFactory makeViewServices, QWidget* parent)
    : QWidget(parent), m_makeViewServices(std::move(makeViewServices)) {
    setObjectName(QStringLiteral("multiConnectionPage"));
    // The state takes its services when it is built, but the default dialogs need the state, so
    // they are kept in m_ownDialogs and attached once the state exists.
    if (!services.dialogs) {
        m_ownDialogs = std::make_shared<WorkspaceDialogsImpl>(this);
        services.dialogs = m_ownDialogs;
    }
    if (!services.notifier) {
        services.notifier = std::make_shared<WorkspaceToastNotifier>(this);
    }
    // The services are moved into the state; from here on the page reaches them only through
    // m_state.
    m_state = std::make_unique<MultiConnectionPageState>(std::move(services));
    if (m_ownDialogs) {
        m_ownDialogs->attach(m_state.get());
    }

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
    setPalette(palette);

    // The frame's footer stays hidden while the workspace lives.
    setFooterVisible(false);

    // The bar goes on top and the body below it with stretch 1, so the body takes all the height
    // left over.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildBar());
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("workspaceBody"));
    // The start view is added first and the tab pages second; redraw switches between the two.
    m_body->addWidget(buildStartView());
    m_pages = new QStackedWidget(m_body);
    m_pages->setObjectName(QStringLiteral("workspaceTabs"));
    m_body->addWidget(m_pages);
    column->addWidget(m_body, 1);

    // The body fades in from 0 to 1 over kFadeMs with an ease-out curve.
    m_fade = new QGraphicsOpacityEffect(m_body);
    m_fade->setOpacity(0.0);
    m_body->setGraphicsEffect(m_fade);
    m_fadeAnimation = new QPropertyAnimation(m_fade, "opacity", this);
    m_fadeAnimation->setDuration(kFadeMs);
    m_fadeAnimation->setEasingCurve(curves::easeOut());
    m_fadeAnimation->setStartValue(0.0);
    m_fadeAnimation->setEndValue(1.0);
    // An effect left on the body would render every video frame off screen once more.
    connect(m_fadeAnimation, &QPropertyAnimation::finished, this, [this] {
        // setGraphicsEffect(nullptr) deletes the effect, so m_fade is cleared rather than left
        // dangling.
        m_body->setGraphicsEffect(nullptr);
        m_fade = nullptr;
    });
    m_fadeAnimation->start();

    // Connected before start so that changes the state emits while starting reach redraw; the
    // direct redraw then covers a start that emits nothing.
    connect(m_state.get(), &MultiConnectionPageState::changed, this, &MultiConnectionPage::redraw);
    m_state->start();
    redraw();
}

MultiConnectionPage::~MultiConnectionPage() {
    // Shows the footer again, which the constructor hid.
    setFooterVisible(true);
    // The state is disposed first, then the views that are still alive.
    m_state->dispose();
    // Each view ends its tab's session as it goes.
    for (const QPointer<ViewerSessionView>& view : std::as_const(m_views)) {
        // A QPointer yields null for a view already destroyed, and deleting null does nothing.
        delete view.data();
    }
    m_views.clear();
}

void MultiConnectionPage::leave() {
    // Outside a navigator route there is nothing to complete, and leave does nothing.
    if (Route* route = Route::of(this)) {
        route->complete();
    }
}

void MultiConnectionPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The flag makes afterFirstFrame run once, even when the page is shown again later.
    if (!m_shownOnce) {
        m_shownOnce = true;
        // After the first frame: the dialog opens over a page that is already drawn.
        QTimer::singleShot(0, this, [this] { m_state->afterFirstFrame(); });
    }
}

QWidget* MultiConnectionPage::buildBar() {
    m_bar = new QWidget(this);
    m_bar->setObjectName(QStringLiteral("workspaceBar"));
    m_bar->setAutoFillBackground(true);
    QPalette palette = m_bar->palette();
    palette.setColor(QPalette::Window, kBarBackground);
    m_bar->setPalette(palette);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(6, 0, 8, 0);
    row->setSpacing(6);

    // Back completes the page's route through leave.
    m_back = compactButton(LineIcon::backLong, QStringLiteral("Geri"), m_bar);
    m_back->setObjectName(QStringLiteral("workspaceBack"));
    connect(m_back, &QToolButton::clicked, this, &MultiConnectionPage::leave);
    row->addWidget(m_back);

    m_strip = new QWidget(m_bar);
    m_strip->setObjectName(QStringLiteral("workspaceStrip"));
    m_strip->setFixedHeight(kStripHeight);
    auto* strip = new QHBoxLayout(m_strip);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(4);
    // The caption shows only when there are no tabs, in the strip's left space.
    m_caption = new QLabel(QStringLiteral("Viewer Paneli"), m_strip);
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setStyleSheet(QStringLiteral("color: white; font-size: 15px; font-weight: 700;"));
    strip->addWidget(m_caption, 1, Qt::AlignLeft | Qt::AlignVCenter);

    m_tabScroll = new QScrollArea(m_strip);
    m_tabScroll->setObjectName(QStringLiteral("workspaceTabStrip"));
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tabScroll->setWidgetResizable(true);
    // A 3 px transparent horizontal scrollbar with no arrow buttons, over a transparent area, so
    // the strip blends into the bar.
    m_tabScroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:horizontal { height: 3px; background: transparent; margin: 0; }"
        "QScrollBar::handle:horizontal { background: #3A3A3A; border-radius: 1px;"
        " min-width: 24px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal"
        " { background: transparent; }"));
    // Created without a parent; setWidget reparents it into the scroll area.
    m_tabRow = new QWidget;
    m_tabRow->setAttribute(Qt::WA_TranslucentBackground);
    m_tabRowLayout = new QHBoxLayout(m_tabRow);
    m_tabRowLayout->setContentsMargins(0, 0, 0, 3);
    m_tabRowLayout->setSpacing(6);
    // The trailing stretch keeps chips packed to the left; insertWidget(i, …) in syncTabs always
    // places them before it.
    m_tabRowLayout->addStretch(1);
    m_tabScroll->setWidget(m_tabRow);
    // The row grows after the tab was added: the selected tab scrolls into view then.
    connect(m_tabScroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] {
        if (m_selectedChip) {
            m_tabScroll->ensureWidgetVisible(m_selectedChip, 0, 0);
        }
    });
    m_tabScroll->viewport()->setAutoFillBackground(false);
    strip->addWidget(m_tabScroll, 1);

    // The bar's actions run through tasks that may outlive the page; the guarded pointer makes
    // them no-ops then.
    QPointer<MultiConnectionPageState> state = m_state.get();
    const auto openDialog = [state] {
        if (state) {
            startTask([state]() -> QCoro::Task<> { co_await state->showNewConnectionDialog(); });
        }
    };
    const auto openHelp = [state] {
        if (state) {
            startTask([state]() -> QCoro::Task<> { co_await state->showViewerHelp(); });
        }
    };
    // Strip buttons use the 18 px bar icon, which makes them 26 px square.
    const double size = TabActionButton::kBarIconSize;
    m_stripNew = new TabActionButton(QStringLiteral("Yeni Baglanti"),
                                     lineQIcon(LineIcon::addLink, colors::accent, size), openDialog,
                                     colors::accent, size, m_strip);
    m_stripHelp = new TabActionButton(QStringLiteral("Yardim"),
                                      lineQIcon(LineIcon::helpRing, QColor(0xE0, 0xE0, 0xE0), size),
                                      openHelp, Qt::white, size, m_strip);
    strip->addWidget(m_stripNew);
    strip->addWidget(m_stripHelp);
    row->addWidget(m_strip, 1);

    // Compact twins of the strip's two actions that share the same lambdas; redraw shows one pair
    // or the other.
    m_compactNew = compactButton(LineIcon::addLink, QStringLiteral("Yeni Baglanti"), m_bar);
    m_compactHelp = compactButton(LineIcon::helpRing, QStringLiteral("Yardim"), m_bar);
    connect(m_compactNew, &QToolButton::clicked, this, openDialog);
    connect(m_compactHelp, &QToolButton::clicked, this, openHelp);
    row->addWidget(m_compactNew);
    row->addWidget(m_compactHelp);
    return m_bar;
}

QWidget* MultiConnectionPage::buildStartView() {
    // Parentless until m_body->addWidget takes it.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("workspaceStartView"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
    content->setPalette(palette);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(20, 20, 20, 20);
    auto* columnBox = new QWidget(content);
    // The column is capped at kStartViewMaxWidth and does not grow wider on large windows.
    columnBox->setMaximumWidth(kStartViewMaxWidth);
    auto* column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* top = new AdSlot(AdSize::leaderboard, QStringLiteral("viewer_top"), columnBox);
    auto* middle = new AdSlot(AdSize::banner, QStringLiteral("viewer_middle"), columnBox);
    // The records view reads the state, so this must run after m_state is created, as the
    // constructor does.
    m_records = new ConnectionRecordsView(*m_state, columnBox);
    auto* bottom = new AdSlot(AdSize::banner, QStringLiteral("viewer_bottom"), columnBox);
    m_adSlots = {top, middle, bottom};
    column->addWidget(top);
    column->addWidget(middle);
    column->addWidget(m_records);
    column->addWidget(bottom);
    // The trailing stretch keeps the banner slots and records at the top.
    column->addStretch(1);
    centre->addWidget(columnBox, 1);
    scroll->setWidget(content);
    m_startView = scroll;
    return scroll;
}

bool MultiConnectionPage::showsStartView() const {
    return m_body->currentWidget() == m_startView;
}

QList<WorkspaceTabChip*> MultiConnectionPage::tabChips() const {
    // The chips come in the state's tab order; ids without a chip are skipped, and hash order
    // plays no part.
    QList<WorkspaceTabChip*> chips;
    for (const ViewerTab& tab : m_state->tabs()) {
        if (WorkspaceTabChip* chip = m_chips.value(tab.id)) {
            chips.append(chip);
        }
    }
    return chips;
}

ViewerSessionView* MultiConnectionPage::currentView() const {
    if (showsStartView()) {
        return nullptr;
    }
    // With no pages in the stack, the cast gives null.
    return qobject_cast<ViewerSessionView*>(m_pages->currentWidget());
}

QWidget* MultiConnectionPage::newConnectionButton() const {
    // Chosen only by whether the state has tabs.
    return m_state->tabs().isEmpty() ? static_cast<QWidget*>(m_compactNew) : m_stripNew;
}

QWidget* MultiConnectionPage::helpButton() const {
    return m_state->tabs().isEmpty() ? static_cast<QWidget*>(m_compactHelp) : m_stripHelp;
}

void MultiConnectionPage::syncTabs() {
    const QList<ViewerTab>& tabs = m_state->tabs();
    QSet<QString> open;
    for (const ViewerTab& tab : tabs) {
        open.insert(tab.id);
    }
    // Gone tabs: the session ends now; the widgets go later, since the press that closed
    // the tab may still be running inside them.
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (open.contains(it.key())) {
            ++it;
            continue;
        }
        if (ViewerSessionView* view = it.value()) {
            // The session ends at once through the controller; the widget only leaves the stack
            // and is hidden now, and deleteLater destroys it once control returns to the event
            // loop.
            view->controller().dispose();
            m_pages->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
        it = m_views.erase(it);
    }
    for (auto it = m_chips.begin(); it != m_chips.end();) {
        if (open.contains(it.key())) {
            ++it;
            continue;
        }
        // Closed chips are unlinked from the row and deleted later, for the same reason as the
        // views.
        if (WorkspaceTabChip* chip = it.value()) {
            m_tabRowLayout->removeWidget(chip);
            chip->hide();
            chip->deleteLater();
        }
        it = m_chips.erase(it);
    }

    QPointer<MultiConnectionPageState> state = m_state.get();
    // Going through the tabs in order and inserting at index i keeps the stack and the row in tab
    // order: for tabs [A, C, D] with A and C present, D goes in at index 2.
    for (int i = 0; i < tabs.size(); ++i) {
        const ViewerTab& tab = tabs.at(i);
        if (!m_views.contains(tab.id)) {
            // A new view gets the tab's code, password, resumed flag and its own settings.
            ViewerSessionParams params;
            params.id = tab.id;
            params.code = tab.code;
            params.password = tab.password;
            params.resumed = tab.resumed;
            params.settings = m_state->settingsForTab(tab.id);
            // The factory is called once per new view; the close callback captures the id and the
            // guarded state, so it does nothing once the state is gone.
            auto* view = new ViewerSessionView(std::move(params), m_makeViewServices(),
                                               [state, id = tab.id] {
                                                   if (state) {
                                                       state->closeTab(id);
                                                   }
                                               });
            view->setObjectName(tab.id);
            m_pages->insertWidget(i, view);
            m_views.insert(tab.id, view);
        } else if (ViewerSessionView* view = m_views.value(tab.id)) {
            // Views that already exist get the current settings on every sync.
            view->setSettings(m_state->settingsForTab(tab.id));
        }
        if (!m_chips.contains(tab.id)) {
            auto* chip = new WorkspaceTabChip(tab, *m_state, m_tabRow);
            m_tabRowLayout->insertWidget(i, chip);
            m_chips.insert(tab.id, chip);
        }
    }

    // An out-of-range selection, such as -1, highlights no chip and leaves the current page and
    // m_selectedChip unchanged.
    const int selected = m_state->selectedIndex();
    for (int i = 0; i < tabs.size(); ++i) {
        if (WorkspaceTabChip* chip = m_chips.value(tabs.at(i).id)) {
            chip->setSelected(i == selected);
        }
    }
    if (selected >= 0 && selected < tabs.size()) {
        if (ViewerSessionView* view = m_views.value(tabs.at(selected).id)) {
            m_pages->setCurrentWidget(view);
        }
        // Kept for the rangeChanged handler: right after a tab is added the row may not have its
        // new width yet, so scrolling here can fall short.
        m_selectedChip = m_chips.value(tabs.at(selected).id);
        m_tabScroll->ensureWidgetVisible(m_selectedChip, 0, 0);
    }
}

void MultiConnectionPage::redraw() {
    syncTabs();
    // Tabs alone are not enough: without a tab controller the page keeps the start view and the
    // compact buttons.
    const bool withTabs = !m_state->tabs().isEmpty() && m_state->tabController();
    // 42 px with the tab strip, 40 px without.
    m_bar->setFixedHeight(withTabs ? kBarHeightWithTabs : kBarHeightWithoutTabs);
    m_caption->setVisible(!withTabs);
    m_tabScroll->setVisible(withTabs);
    m_stripNew->setVisible(withTabs);
    m_stripHelp->setVisible(withTabs);
    m_compactNew->setVisible(!withTabs);
    m_compactHelp->setVisible(!withTabs);
    m_body->setCurrentWidget(withTabs ? static_cast<QWidget*>(m_pages) : m_startView);
    // The records view is refreshed on every redraw, whichever body page is shown.
    m_records->refresh();
}

} // namespace kivo
