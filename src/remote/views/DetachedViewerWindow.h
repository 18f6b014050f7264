#pragma once

#include "remote/DetachedSession.h"
#include "remote/ViewerSessionController.h"

#include <QPointer>
#include <QWidget>

#include <QCoroTask>

class QAbstractButton;
class QLabel;

namespace kivo {

class ViewerSessionView;
class WindowBridge;

// What a detached viewer window shows: a slim bar with the session code and four buttons
// over one resumed viewer view of its session. Closed from inside (its buttons or the
// view's "Sekmeyi Kapat") or by the window manager, it hands its session back to the main
// window first, once.
class DetachedViewerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 38;
    // The bar's buttons sit at its right end, in a row: size, gap and the margin after the
    // last one.
    static constexpr int kBarButtonSize = 28;
    static constexpr int kBarSpacing = 4;
    static constexpr int kBarRightMargin = 6;

    DetachedViewerWindow(DetachedSession session, ViewerSessionServices services,
                         WindowBridge& bridge, QWidget* parent = nullptr);
    // Disposal: a session not handed back yet is handed back now.
    ~DetachedViewerWindow() override;

    QString key() const { return QStringLiteral("detached-") + m_session.id; }
    const DetachedSession& session() const { return m_session; }
    // True once this window has started to hand its session back; never false again.
    bool returned() const { return m_returned; }

    ViewerSessionView* view() const { return m_view; }
    QWidget* bar() const { return m_bar; }
    QLabel* barTitle() const { return m_barTitle; }
    // The bar's buttons, by tooltip.
    QAbstractButton* barButton(const QString& toolTip) const;

    // "Kivo Viewer — " and the grouped code, on the top-level window.
    void setDetachedWindowTitle();
    // Hands the session back (once), then closes the window, also when the hand-back
    // failed: the session then ends with the window.
    QCoro::Task<> returnAndCloseWindow();
    QCoro::Task<> toggleDetachedMaximized();
    // Moves the window with the pointer, unless it is full screen. The window system may
    // refuse (no window manager).
    QCoro::Task<> startDetachedDrag();

Q_SIGNALS:
    // The first time the window is on screen.
    void shown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void handBack();

    DetachedSession m_session;
    WindowBridge& m_bridge;
    bool m_returned = false;
    bool m_shownOnce = false;
    QWidget* m_bar = nullptr;
    QLabel* m_barTitle = nullptr;
    ViewerSessionView* m_view = nullptr;
};

} // namespace kivo
