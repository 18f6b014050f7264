#include "rtc/gst/GstRtcEngine.h"

#include <QTemporaryDir>
#include <QTest>

using namespace kivo;

// The engine refuses to start without its GStreamer elements and names the first missing
// one. The plugin paths point at an empty folder before GStreamer is first initialised.
class TstRtcPlugins : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void missingPluginIsNamed() {
        QTemporaryDir empty;
        qputenv("GST_PLUGIN_SYSTEM_PATH_1_0", empty.path().toUtf8());
        qputenv("GST_PLUGIN_PATH_1_0", empty.path().toUtf8());
        qputenv("GST_REGISTRY_1_0", empty.filePath(QStringLiteral("registry.bin")).toUtf8());
        const auto created = rtc::gst::GstRtcEngine::create({});
        QVERIFY(!created.engine);
        QCOMPARE(created.error,
                 QStringLiteral("Gerekli GStreamer eklentisi bulunamadi: webrtcbin"));
        // Checked once: asking again gives the same answer without a second scan.
        QCOMPARE(rtc::gst::GstRtcEngine::create({}).error, created.error);
    }
};

QTEST_GUILESS_MAIN(TstRtcPlugins)
#include "tst_rtcplugins.moc"
