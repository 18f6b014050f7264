#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

namespace kivo {

// Window settings by window kind.
struct WindowSettings {
    QString title;
    QSize initialSize;
    QSize minimumSize;
};
WindowSettings windowSettingsFor(bool isDetached);

// The one top-level window of a process. Start-up shapes it first and then gives it its
// root view: the application, or the error view after a failed start.
class AppWindow : public QWidget {
    Q_OBJECT
public:
    explicit AppWindow(QWidget* parent = nullptr);

    // Replaces the root view (the old one is deleted). Takes ownership.
    void setRootView(QWidget* view);
    QWidget* rootView() const { return m_rootView; }

private:
    QPointer<QWidget> m_rootView;
};

// Frameless, titled, sized and centred for its kind, opaque black, then shown and
// focused. A window the system started minimised, maximised or full screen ends restored
// at the initial size of its kind.
void configureWindow(QWidget& window, bool isDetached);
// Moves the window so that a frame of `size` sits in the middle of its screen.
void centreOnScreen(QWidget& window, QSize size);
// Restores a minimised window, then shows it active and gives it the keyboard focus.
void showAndFocusWindow(QWidget& window);

} // namespace kivo
