#pragma once

#include "rtc/DesktopCapturer.h"
#include "rtc/x11/X11Desktop.h"

#include <QHash>
#include <QTimer>

#include <atomic>
#include <memory>
#include <optional>

namespace kivo::rtc::gst {

class Dispatcher;

// Screens and windows of the X display, captured on change by kivoscreensrc (a monitor by
// its region, a window by its id, which follows the window as it moves and resizes). Enumeration
// and thumbnails run on a worker thread; the source objects live on the Qt thread.
class GstDesktopCapturer final : public DesktopCapturer {
    Q_OBJECT
public:
    explicit GstDesktopCapturer(QObject* parent = nullptr);
    ~GstDesktopCapturer() override;

    QCoro::Task<QList<CaptureSourcePtr>> getSources(QList<CaptureSourceKind> kinds) override;
    QCoro::Task<bool> updateSources(QList<CaptureSourceKind> kinds) override;
    QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) override;

private:
    QCoro::Task<> refresh(QList<CaptureSourceKind> kinds);
    void apply(const QList<CaptureSourceKind>& kinds, const QList<x11::DesktopSource>& sources);
    void fillThumbnails(const QList<x11::DesktopSource>& sources);
    void startThumbnailPass();
    void thumbnailPassEnded();
    void deliverThumbnail(const QString& id, const QByteArray& png);
    static void watchWindow(const MediaStreamPtr& stream, unsigned long window);

    QList<CaptureSourcePtr> m_sources; // in enumeration order, screens first
    QHash<QString, x11::DesktopSource> m_details;
    // One thumbnail pass at a time; a list that comes meanwhile waits for it.
    struct ThumbnailPass {
        std::atomic<bool> stop{false};
    };
    std::shared_ptr<ThumbnailPass> m_thumbnailPass;
    std::optional<QList<x11::DesktopSource>> m_pendingThumbnails;
    // Keeps the listed windows redirected between passes; let go when the passes stop.
    std::shared_ptr<x11::Thumbnailer> m_thumbnailer;
    std::shared_ptr<Dispatcher> m_dispatcher;
    QTimer m_idle;
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

} // namespace kivo::rtc::gst
