#include "rtc/gst/GstDesktopCapturer.h"

#include "rtc/gst/GstMedia.h"
#include "rtc/gst/GstSupport.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcCapture, "kivo.rtc.capture")

namespace kivo::rtc::gst {

namespace {

QByteArray encodePng(const QImage& image) {
    if (image.isNull()) {
        return {};
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

const QSize kThumbnailSize(320, 180);

// Held windows stay redirected this long after the last pass (the picker asks every 3 s).
constexpr std::chrono::seconds kThumbnailerIdle(10);

} // namespace

GstDesktopCapturer::GstDesktopCapturer(QObject* parent)
    : DesktopCapturer(parent), m_dispatcher(std::make_shared<Dispatcher>(this)) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(kThumbnailerIdle);
    QObject::connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_thumbnailPass) {
            m_thumbnailer.reset();
        }
    });
}

GstDesktopCapturer::~GstDesktopCapturer() {
    m_dispatcher->detach();
    if (m_thumbnailPass) {
        m_thumbnailPass->stop = true;
    }
}

QCoro::Task<> GstDesktopCapturer::refresh(QList<CaptureSourceKind> kinds) {
    const bool screens = kinds.contains(CaptureSourceKind::Screen);
    const bool windows = kinds.contains(CaptureSourceKind::Window);
    std::weak_ptr<int> alive = m_token;
    const x11::DesktopSnapshot snapshot = co_await QtConcurrent::run(
        [screens, windows] { return x11::enumerateDesktop(screens, windows); });
    if (alive.expired()) {
        throw RtcError(QStringLiteral("Kaynak listesi kapatildi."));
    }
    if (!snapshot.error.isEmpty()) {
        throw RtcError(snapshot.error);
    }
    apply(kinds, snapshot.sources);
    fillThumbnails(snapshot.sources);
}

// The list is handed out at once; thumbnails follow one by one as each is made, each as a
// thumbnail event, so the picker's tiles can be chosen before any has come.
void GstDesktopCapturer::fillThumbnails(const QList<x11::DesktopSource>& sources) {
    m_pendingThumbnails = sources;
    // A running pass finishes first (so a pass longer than the refresh still gets to its
    // last source); the newest list follows it.
    if (!m_thumbnailPass) {
        startThumbnailPass();
    }
}

// One job on Qt's pool for the whole pass, so nothing waits on the Qt thread for it: a pass
// still running when the capturer goes only loses its deliveries.
void GstDesktopCapturer::startThumbnailPass() {
    m_idle.stop();
    if (!m_thumbnailer) {
        m_thumbnailer = std::make_shared<x11::Thumbnailer>();
    }
    auto pass = std::make_shared<ThumbnailPass>();
    m_thumbnailPass = pass;
    const QList<x11::DesktopSource> sources = *std::exchange(m_pendingThumbnails, std::nullopt);
    (void)QtConcurrent::run(
        [this, thumbnailer = m_thumbnailer, dispatcher = m_dispatcher, pass, sources] {
            thumbnailer->hold(sources);
            for (const x11::DesktopSource& source : sources) {
                if (pass->stop) {
                    break;
                }
                QByteArray png = encodePng(thumbnailer->take(source, kThumbnailSize));
                dispatcher->post(
                    [this, id = source.id, png = std::move(png)] { deliverThumbnail(id, png); });
            }
            dispatcher->post([this] { thumbnailPassEnded(); });
        });
}

void GstDesktopCapturer::thumbnailPassEnded() {
    m_thumbnailPass.reset();
    if (m_pendingThumbnails) {
        startThumbnailPass();
    } else {
        m_idle.start();
    }
}

void GstDesktopCapturer::deliverThumbnail(const QString& id, const QByteArray& png) {
    for (const auto& source : m_sources) {
        if (source->id() == id) {
            // A source that could not be read this time keeps its last picture.
            if (!png.isEmpty() && source->thumbnail() != png) {
                source->setThumbnail(png);
                Q_EMIT sourceThumbnailChanged(source);
            }
            return;
        }
    }
}

void GstDesktopCapturer::apply(const QList<CaptureSourceKind>& kinds,
                               const QList<x11::DesktopSource>& sources) {
    QHash<QString, const x11::DesktopSource*> fresh;
    for (const auto& source : sources) {
        fresh.insert(source.id, &source);
    }
    QList<CaptureSourcePtr> removed;
    QList<CaptureSourcePtr> kept;
    for (const auto& source : m_sources) {
        if (kinds.contains(source->kind()) && !fresh.contains(source->id())) {
            removed.append(source);
            m_details.remove(source->id());
        } else {
            kept.append(source);
        }
    }
    QList<CaptureSourcePtr> added;
    QList<CaptureSourcePtr> renamed;
    QList<CaptureSourcePtr> ordered;
    // Screens first, then windows, each in enumeration order; other kinds keep their place.
    for (const auto& detail : sources) {
        CaptureSourcePtr existing;
        for (const auto& source : kept) {
            if (source->id() == detail.id) {
                existing = source;
                break;
            }
        }
        if (!existing) {
            existing = std::make_shared<CaptureSource>(detail.id, detail.name, detail.kind);
            added.append(existing);
        } else if (existing->name() != detail.name) {
            existing->setName(detail.name);
            renamed.append(existing);
        }
        m_details.insert(detail.id, detail);
        ordered.append(existing);
    }
    for (const auto& source : kept) {
        if (!kinds.contains(source->kind())) {
            ordered.append(source);
        }
    }
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a->kind() == CaptureSourceKind::Screen && b->kind() == CaptureSourceKind::Window;
    });
    m_sources = ordered;
    for (const auto& source : removed) {
        Q_EMIT sourceRemoved(source);
    }
    for (const auto& source : added) {
        Q_EMIT sourceAdded(source);
    }
    for (const auto& source : renamed) {
        Q_EMIT sourceNameChanged(source);
    }
}

QCoro::Task<QList<CaptureSourcePtr>>
GstDesktopCapturer::getSources(QList<CaptureSourceKind> kinds) {
    std::weak_ptr<int> alive = m_token;
    co_await refresh(kinds);
    QList<CaptureSourcePtr> result;
    for (const auto& source : m_sources) {
        if (kinds.contains(source->kind())) {
            result.append(source);
        }
    }
    co_return result;
}

QCoro::Task<bool> GstDesktopCapturer::updateSources(QList<CaptureSourceKind> kinds) {
    try {
        co_await refresh(kinds);
        co_return true;
    } catch (const RtcError& error) {
        qCDebug(lcCapture).noquote() << "[DesktopCapturer] refresh failed:" << error.message();
        co_return false;
    }
}

namespace {
struct CaptureRequest {
    QString id;
    double frameRate = 30;
    int maxWidth = 3840;
    int maxHeight = 2160;
};

CaptureRequest parseConstraints(const QJsonObject& constraints) {
    CaptureRequest request;
    const QJsonObject video = constraints.value(QLatin1String("video")).toObject();
    const QJsonObject mandatory = video.value(QLatin1String("mandatory")).toObject();
    const QJsonValue deviceId = video.value(QLatin1String("deviceId"));
    request.id = deviceId.isObject() ? deviceId.toObject().value(QLatin1String("exact")).toString()
                                     : deviceId.toString();
    double frameRate = video.value(QLatin1String("frameRate")).toDouble(0);
    if (frameRate <= 0) {
        frameRate = mandatory.value(QLatin1String("frameRate")).toDouble(30);
    }
    request.frameRate = std::clamp(frameRate, 1.0, 120.0);
    // A size cap without upscaling: the minimum and ideal sizes would only blow up a small
    // window, so they are not applied.
    request.maxWidth = std::max(16, mandatory.value(QLatin1String("maxWidth")).toInt(3840));
    request.maxHeight = std::max(16, mandatory.value(QLatin1String("maxHeight")).toInt(2160));
    return request;
}

QString captureDescription(const x11::DesktopSource& source, const CaptureRequest& request) {
    int rateNum = 30;
    int rateDen = 1;
    gst_util_double_to_fraction(request.frameRate, &rateNum, &rateDen);
    QString region;
    if (source.kind == CaptureSourceKind::Window) {
        region = QStringLiteral("xid=%1").arg(source.window);
    } else {
        const QRect& g = source.geometry;
        region = QStringLiteral("x=%1 y=%2 width=%3 height=%4")
                     .arg(g.x())
                     .arg(g.y())
                     .arg(g.width())
                     .arg(g.height());
    }
    // Frame rate in the caps straight after the source: a videorate there adds latency.
    return QStringLiteral(
               "kivoscreensrc name=source show-pointer=true %1 ! "
               "video/x-raw,framerate=%2/%3 ! "
               "videoscale ! video/x-raw,width=[1,%4],height=[1,%5],pixel-aspect-ratio=1/1 ! "
               "tee name=tee allow-not-linked=true")
        .arg(region)
        .arg(rateNum)
        .arg(rateDen)
        .arg(request.maxWidth)
        .arg(request.maxHeight);
}

// A list, not a kind: g++ 12 miscompiles braced lists inside coroutine bodies.
QList<CaptureSourceKind> kindOfId(const QString& id) {
    return {id.startsWith(QLatin1String("window:")) ? CaptureSourceKind::Window
                                                    : CaptureSourceKind::Screen};
}

[[noreturn]] void throwUnknownSource() {
    throw RtcError(QStringLiteral("Paylasilacak kaynak bulunamadi."));
}
} // namespace

// The source waits for a window that was closed as for one that is hidden and never
// reports it; the capture ends instead, so the owner sees its track end.
void GstDesktopCapturer::watchWindow(const MediaStreamPtr& stream, unsigned long window) {
    const auto tracks = stream->videoTracks();
    if (tracks.isEmpty()) {
        return;
    }
    MediaStreamTrack* track = tracks.first().get();
    auto* timer = new QTimer(track);
    QObject::connect(timer, &QTimer::timeout, track, [track, timer, window] {
        if (track->ended()) {
            timer->stop();
        } else if (!x11::windowExists(window)) {
            qCDebug(lcCapture) << "[DesktopCapturer] the captured window is gone";
            timer->stop();
            track->stop();
        }
    });
    timer->start(500);
}

QCoro::Task<MediaStreamPtr> GstDesktopCapturer::getDisplayMedia(QJsonObject constraints) {
    const CaptureRequest request = parseConstraints(constraints);
    if (!m_details.contains(request.id)) {
        co_await refresh(kindOfId(request.id));
    }
    const auto found = m_details.constFind(request.id);
    if (request.id.isEmpty() || found == m_details.constEnd()) {
        throwUnknownSource();
    }
    const x11::DesktopSource source = *found;
    qCDebug(lcCapture).noquote() << "[DesktopCapturer] capturing" << source.id << "at"
                                 << request.frameRate << "fps";
    auto stream =
        co_await startLocalVideo(captureDescription(source, request), QStringLiteral("capture"));
    if (source.kind == CaptureSourceKind::Window) {
        watchWindow(stream, source.window);
    }
    co_return stream;
}

} // namespace kivo::rtc::gst
