#include "RtcLoopback.h"

#include "rtc/DisplayCapture.h"

#include <QTest>

using namespace kivo;
using namespace kivo::test;

// A screen larger than 3840x2160 is captured scaled down to fit, keeping its shape.
// Runs on a 5120x2880 Xvfb screen.
class TstCaptureSizeCap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void largeScreenIsScaledDown() {
        auto engine = makeLoopbackEngine();
        auto& capturer = engine->desktopCapturer();
        const auto screens = runTask(capturer.getSources({rtc::CaptureSourceKind::Screen}));
        QCOMPARE(screens.size(), 1);
        auto stream = runTask(rtc::openDisplayCapture(capturer, 15.0, screens.first()));
        auto renderer = engine->createVideoRenderer();
        renderer->setSource(stream);
        QTRY_VERIFY_WITH_TIMEOUT(!renderer->currentFrame().isNull(), 10000);
        QCOMPARE(renderer->currentFrame().size(), QSize(3840, 2160));
        renderer->setSource(nullptr);
        stream->dispose();
    }
};

QTEST_GUILESS_MAIN(TstCaptureSizeCap)
#include "tst_capturesizecap.moc"
