#include "app/AppWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace kivo {

WindowSettings windowSettingsFor(bool isDetached) {
    if (isDetached) {
        return {QStringLiteral("Kivo Viewer"), QSize(1280, 800), QSize(1024, 640)};
    }
    return {QStringLiteral("Kivo Desktop"), QSize(1280, 720), QSize(800, 600)};
}

AppWindow::AppWindow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void AppWindow::setRootView(QWidget* view) {
    if (m_rootView == view) {
        return;
    }
    if (m_rootView) {
        m_rootView->hide();
        m_rootView->deleteLater();
    }
    m_rootView = view;
    if (view) {
        layout()->addWidget(view);
        view->show();
        if (isActiveWindow() || !QGuiApplication::focusWindow()) {
            view->setFocus(Qt::OtherFocusReason);
        }
    }
}

void configureWindow(QWidget& window, bool isDetached) {
    const WindowSettings settings = windowSettingsFor(isDetached);

    // Frameless: no system title bar and no caption buttons; a plain window flag keeps it
    // in the taskbar (a tool window would not be).
    window.setWindowFlags((window.windowFlags() & ~Qt::WindowType_Mask) | Qt::Window |
                          Qt::FramelessWindowHint);
    window.setWindowTitle(settings.title);

    // Leave full screen, maximised and minimised alike before sizing, or the size would
    // apply only once the user restores the window.
    window.setWindowState(Qt::WindowNoState);
    window.resize(settings.initialSize);
    centreOnScreen(window, settings.initialSize);
    window.setMinimumSize(settings.minimumSize);

    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);

    showAndFocusWindow(window);
}

void centreOnScreen(QWidget& window, QSize size) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void showAndFocusWindow(QWidget& window) {
    if (window.isMinimized()) {
        window.showNormal();
    }
    window.show();
    window.raise();
    window.activateWindow();
    window.setFocus(Qt::ActiveWindowFocusReason);
}

} // namespace kivo
