/*
 * Builds a detached viewer window: a custom bar with an icon, a title holding the grouped session
 * code and four tool buttons, stacked over a ViewerSessionView resumed on the same session. Bar
 * gestures and button clicks run coroutine tasks through startTask, and each task holds a QPointer
 * so that a window deleted meanwhile is skipped. The flag m_returned guards the hand-back to the
 * WindowBridge. The close buttons, the view's close callback and the destructor all pass through
 * it, so returnSessionToMain runs at most once per window. showEvent sets the top-level title and
 * emits shown only on the first show.
 */
#include "remote/views/DetachedViewerWindow.h"

#include "core/Async.h"
#include "remote/MultiWindowFacility.h"
#include "remote/SessionCode.h"
#include "remote/ViewerEventBus.h"
#include "remote/WindowBridge.h"
#include "remote/views/ViewerSessionView.h"
#include "ui/LineIcons.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

// Every message below goes to this category, so it can be filtered by the name
// "kivo.remote.detached" in Qt logging rules.
Q_LOGGING_CATEGORY(lcDetachedWindow, "kivo.remote.detached")

namespace kivo {

namespace {

const QColor kBackground(0x0A, 0x0A, 0x0A);
const QColor kAccent(0xF9, 0x44, 0x3A);
const QColor kOrange(0xFF, 0xAB, 0x40);
const QColor kRed(0xE5, 0x39, 0x35);
// Logical size of every bar icon; makeBarButton also uses it as the button's icon size.
constexpr int kIconSize = 16;

// Paints the give-back arrow into a transparent pixmap of size × dpr device pixels, with the ratio
// set, so it stays sharp on high-DPI screens. All coordinates are fractions of size. With size 16
// the pen is 1.76 wide. The shaft rises from (13.12, 12.48), curves left and ends at (3.2, 6.08),
// where two short strokes meet to form the head.
QPixmap returnArrowIcon(const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPen pen(color, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    QPainterPath path;
    path.moveTo(s * 0.82, s * 0.78);
    path.lineTo(s * 0.82, s * 0.55);
    path.quadTo(s * 0.82, s * 0.38, s * 0.62, s * 0.38);
    path.lineTo(s * 0.2, s * 0.38);
    p.drawPath(path);
    p.drawLine(QPointF(s * 0.2, s * 0.38), QPointF(s * 0.38, s * 0.2));
    p.drawLine(QPointF(s * 0.2, s * 0.38), QPointF(s * 0.38, s * 0.56));
    return pixmap;
}

// The bar: a double click maximises or restores, a drag moves the window.
class DetachedWindowBar : public QWidget {
public:
    DetachedWindowBar(DetachedViewerWindow* window, QWidget* parent)
        : QWidget(parent), m_window(window) {}

protected:
    // Clearing m_pressed means moving after a double click does not start a drag. The maximise
    // toggle runs as a task that first checks that the window still exists.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_pressed = false;
            startTask([window = QPointer<DetachedViewerWindow>(m_window)]() -> QCoro::Task<> {
                if (window) {
                    co_await window->toggleDetachedMaximized();
                }
            });
        }
    }
    // Only a left press arms the drag; its position is the origin for the start-drag distance test
    // in mouseMoveEvent.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            m_pressed = true;
            m_pressPosition = event->position().toPoint();
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!m_pressed || !(event->buttons() & Qt::LeftButton)) {
            return;
        }
        // For example, with a start-drag distance of 10, a move 4 right and 5 down (Manhattan
        // length 9) does nothing yet; one more pixel starts the system move.
        if ((event->position().toPoint() - m_pressPosition).manhattanLength() <
            QApplication::startDragDistance()) {
            return;
        }
        // Disarmed before the task starts, so the further move events of this same press cannot
        // start a second system move.
        m_pressed = false;
        startTask([window = QPointer<DetachedViewerWindow>(m_window)]() -> QCoro::Task<> {
            if (window) {
                co_await window->startDetachedDrag();
            }
        });
    }
    // A release of any button disarms the drag.
    void mouseReleaseEvent(QMouseEvent*) override { m_pressed = false; }

private:
    // A QPointer, so the tasks started by this bar capture a guard that turns null if the window
    // is destroyed before they run.
    QPointer<DetachedViewerWindow> m_window;
    bool m_pressed = false;
    QPoint m_pressPosition;
};

// The tooltip also serves as the accessible name and as the key barButton matches on. The button
// is a fixed kBarButtonSize square and stays flat until it is hovered or pressed.
QToolButton* makeBarButton(QWidget* parent, const QString& toolTip, const QPixmap& icon) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("detachedBarButton"));
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedSize(DetachedViewerWindow::kBarButtonSize,
                         DetachedViewerWindow::kBarButtonSize);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 6px; background: transparent; }"
                       "QToolButton:hover { background: rgba(255, 255, 255, 0.10); }"
                       "QToolButton:pressed { background: rgba(255, 255, 255, 0.18); }"));
    return button;
}

} // namespace

DetachedViewerWindow::DetachedViewerWindow(DetachedSession session, ViewerSessionServices services,
                                           WindowBridge& bridge, QWidget* parent)
    : QWidget(parent), m_session(std::move(session)), m_bridge(bridge) {
    // This widget and its view are both named key(), which is "detached-" followed by the session
    // id.
    setObjectName(key());
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBackground);
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);

    // Read once: every bar icon is rendered for the device pixel ratio the widget has while it is
    // being constructed.
    const qreal dpr = devicePixelRatioF();
    const QString code = formatSessionCode(m_session.code);

    m_bar = new DetachedWindowBar(this, this);
    m_bar->setObjectName(QStringLiteral("detachedBar"));
    m_bar->setFixedHeight(kBarHeight);
    m_bar->setAutoFillBackground(true);
    m_bar->setPalette(p);
    auto* row = new QHBoxLayout(m_bar);
    row->setContentsMargins(10, 0, kBarRightMargin, 0);
    row->setSpacing(kBarSpacing);
    auto* icon = new QLabel(m_bar);
    icon->setPixmap(lineIcon(LineIcon::monitor, QColor(255, 255, 255, 178), kIconSize, dpr));
    row->addWidget(icon);
    row->addSpacing(4);
    m_barTitle = new QLabel(QStringLiteral("Viewer ") + code, m_bar);
    m_barTitle->setObjectName(QStringLiteral("detachedBarTitle"));
    m_barTitle->setTextFormat(Qt::PlainText);
    m_barTitle->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    // A zero minimum width and an Ignored horizontal policy let the title shrink below its text. A
    // narrow window then squeezes the title rather than the buttons, and stretch 1 pushes the
    // buttons to the right end.
    m_barTitle->setMinimumWidth(0);
    m_barTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_barTitle, 1);

    // The id is captured by value, so the two command lambdas post to the bus for this session
    // without touching the window.
    const QString id = m_session.id;
    auto* sendFile = makeBarButton(m_bar, QStringLiteral("Dosya Gonder"),
                                   lineIcon(LineIcon::fileUpload, kAccent, kIconSize, dpr));
    connect(sendFile, &QToolButton::clicked, this,
            [id] { postViewerCommand(id, ViewerSessionCommand::sendFile); });
    auto* record = makeBarButton(m_bar, QStringLiteral("Kaydi Baslat / Durdur"),
                                 lineIcon(LineIcon::recordDotRimmed, kOrange, kIconSize, dpr));
    connect(record, &QToolButton::clicked, this,
            [id] { postViewerCommand(id, ViewerSessionCommand::toggleRecord); });
    auto* giveBack = makeBarButton(m_bar, QStringLiteral("Ana pencereye geri al"),
                                   returnArrowIcon(QColor(255, 255, 255, 178), kIconSize, dpr));
    auto* disconnect = makeBarButton(m_bar, QStringLiteral("Baglantiyi kes"),
                                     lineIcon(LineIcon::close, kRed, kIconSize, dpr));
    // Shared by the give-back button, the disconnect button and the view's own close request. It
    // captures a QPointer, and the task checks it again when it actually runs.
    const auto returnAndClose = [self = QPointer<DetachedViewerWindow>(this)] {
        startTask([self]() -> QCoro::Task<> {
            if (self) {
                co_await self->returnAndCloseWindow();
            }
        });
    };
    connect(giveBack, &QToolButton::clicked, this, returnAndClose);
    connect(disconnect, &QToolButton::clicked, this, returnAndClose);
    // The order here is the order on screen: send file, record, give back, disconnect.
    for (QToolButton* button : {sendFile, record, giveBack, disconnect}) {
        row->addWidget(button);
    }

    ViewerSessionParams params;
    params.id = m_session.id;
    params.code = m_session.code;
    params.password = m_session.password;
    // The view is marked as resumed and gets no settings of its own.
    params.resumed = true;
    params.settings = std::nullopt;
    // params and services are moved here; neither may be used after this line.
    m_view = new ViewerSessionView(std::move(params), std::move(services), returnAndClose, this);
    m_view->setObjectName(key());

    // The bar keeps its fixed height on top, and the view takes all remaining height with stretch
    // 1.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    column->addWidget(m_view, 1);
}

// Covers the window manager closing the window and the owner deleting it. If no hand-back has
// started yet, it happens here, exactly once.
DetachedViewerWindow::~DetachedViewerWindow() {
    if (!m_returned) {
        m_returned = true;
        handBack();
    }
}

// Searches every button descendant of the bar for an exact tooltip match and returns the first
// one, or nullptr. For example, barButton("Baglantiyi kes") finds the disconnect button.
QAbstractButton* DetachedViewerWindow::barButton(const QString& toolTip) const {
    const auto buttons = m_bar->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
        if (button->toolTip() == toolTip) {
            return button;
        }
    }
    return nullptr;
}

// The title is set on window(), the top-level widget, which may be an ancestor of this one.
void DetachedViewerWindow::setDetachedWindowTitle() {
    window()->setWindowTitle(QStringLiteral("Kivo Viewer \u2014 ") +
                             formatSessionCode(m_session.code));
}

// Exceptions from returnSessionToMain are caught and only logged, so neither the destructor nor
// the close path lets them escape. Every caller has already set m_returned, so a failed hand-back
// is not retried.
void DetachedViewerWindow::handBack() {
    try {
        m_bridge.returnSessionToMain(m_session);
        qCInfo(lcDetachedWindow) << "[DetachedWindow] handed the session back";
    } catch (const std::exception& e) {
        // The session ends with this window; the main window keeps no tab for it.
        qCWarning(lcDetachedWindow).noquote()
            << "[DetachedWindow] the session could not be handed back:" << e.what();
    }
}

// The flag is set before handBack, so a repeated click, the view's callback or the later
// destructor all return at once. The window is closed whether or not the hand-back succeeded.
QCoro::Task<> DetachedViewerWindow::returnAndCloseWindow() {
    if (m_returned) {
        co_return;
    }
    m_returned = true;
    handBack();
    if (QWidget* top = window()) {
        top->close();
    }
}

// Acts on the top-level window and never suspends, so the task finishes as soon as it is started.
QCoro::Task<> DetachedViewerWindow::toggleDetachedMaximized() {
    QWidget* top = window();
    if (top->isMaximized()) {
        top->showNormal();
    } else {
        top->showMaximized();
    }
    co_return;
}

// A full-screen window is never moved. A missing native handle or a refused startSystemMove is
// only logged at debug level.
QCoro::Task<> DetachedViewerWindow::startDetachedDrag() {
    QWidget* top = window();
    if (top->isFullScreen()) {
        co_return;
    }
    QWindow* handle = top->windowHandle();
    if (!handle || !handle->startSystemMove()) {
        qCDebug(lcDetachedWindow) << "[DetachedWindow] the window system did not start a move";
    }
}

// Only the first show sets the title and emits shown; showing the window again after a hide does
// neither.
void DetachedViewerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        setDetachedWindowTitle();
        Q_EMIT shown();
    }
}

} // namespace kivo
