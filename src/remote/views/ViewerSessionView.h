#pragma once

#include "remote/ViewerSessionController.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QStackedLayout;
class QVariantAnimation;

namespace kivo {

namespace viewer_detail {
class ErrorPanel;
class ConnectingPanel;
class CompactPanel;
class RemoteScreen;
} // namespace viewer_detail

// What one viewer tab or detached viewer window shows of its session: a connecting
// panel during the join, the remote picture with the transfer banner once the stream runs,
// or an error panel whose button closes the tab. The view owns its controller and only
// draws it; the join starts the first time the view is shown.
class ViewerSessionView : public QWidget {
    Q_OBJECT
public:
    // The four panels, in the order the view picks from.
    enum class Panel { error, connecting, compact, remoteScreen };

    ViewerSessionView(ViewerSessionParams params, ViewerSessionServices services,
                      std::function<void()> onClosed, QWidget* parent = nullptr);
    ~ViewerSessionView() override;

    ViewerSessionController& controller() { return *m_controller; }
    // The page hands the view a new settings value (none: the defaults).
    void setSettings(std::optional<ConnectionSettings> settings);
    // Where the controller's toasts go; without one they are raised on this view's window.
    void setToastHandler(std::function<void(ViewerSessionController::ToastType, QString)> handler);

    Panel currentPanel() const { return m_panel; }
    // The panel a controller state shows.
    static Panel panelFor(bool error, bool showing, bool connecting, const QString& statusText,
                          bool resumed);
    // The remote picture's widget: its size is the box the pointer mapping measures.
    QWidget* remoteScreen() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    std::unique_ptr<ViewerSessionController> m_controller;
    std::function<void()> m_onClosed;
    std::function<void(ViewerSessionController::ToastType, QString)> m_toastHandler;
    QStackedLayout* m_stack = nullptr;
    viewer_detail::ErrorPanel* m_errorPanel = nullptr;
    viewer_detail::ConnectingPanel* m_connectingPanel = nullptr;
    viewer_detail::CompactPanel* m_compactPanel = nullptr;
    viewer_detail::RemoteScreen* m_remoteScreen = nullptr;
    Panel m_panel = Panel::connecting;
    bool m_startedOnce = false;
};

} // namespace kivo
