/*
 * Declares HostDialogsImpl, which opens the host controller's stop confirmation, connection
 * request and share-source picker as navigator routes. It keeps QPointer handles to those routes
 * so that dismissShareDialogs and dismissAll can close whichever ones are still open. The file,
 * folder, offer and recording prompts go straight to a PageSessionDialogs on the same anchor.
 * PageToastNotifier sends the controller's toasts to a page held by QPointer.
 */
#pragma once

#include "remote/HostSessionController.h"
#include "remote/views/PageSessionDialogs.h"

#include <QList>
#include <QPointer>
#include <QWidget>

namespace kivo {

class Clock;
class Navigator;
class Route;

namespace rtc {
class DesktopCapturer;
}

// The host controller's dialogs as modal routes of the navigator that holds `anchor` (the
// host page).
class HostDialogsImpl final : public HostDialogs {
public:
    HostDialogsImpl(QWidget* anchor, rtc::DesktopCapturer& capturer, Clock& clock);

    QCoro::Task<bool> confirmStopSharing() override;
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override;
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override;
    void dismissShareDialogs() override;
    void dismissAll() override;
    QCoro::Task<std::optional<QString>> pickFile() override { return m_session.pickFile(); }
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override {
        return m_session.pickFolder(std::move(title));
    }
    QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) override {
        return m_session.confirmFileOffer(std::move(name), size);
    }
    QCoro::Task<bool> confirmRecording() override { return m_session.confirmRecording(); }

private:
    Navigator* anchorNavigator() const;

    QPointer<QWidget> m_anchor;
    rtc::DesktopCapturer& m_capturer;
    Clock& m_clock;
    // Each handle turns null once its Route object is destroyed, so dismissing a dialog that is
    // already gone does nothing.
    QPointer<Route> m_confirm;
    QPointer<Route> m_request;
    QPointer<Route> m_picker;
    PageSessionDialogs m_session;
};

// The controller's toasts as the application's toasts in the page's window.
class PageToastNotifier final : public HostNotifier {
public:
    explicit PageToastNotifier(QWidget* page) : m_page(page) {}
    void toast(Kind kind, const QString& message) override;

private:
    QPointer<QWidget> m_page;
};

} // namespace kivo
