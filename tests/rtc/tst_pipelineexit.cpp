// The process ends only after every pipeline it stopped has reached NULL and been released.
// A stop that was still running on its worker when the process went on to its exit handlers
// finalised DTLS connections after OpenSSL's exit handler and freed GStreamer objects while
// the statics went: here a pipeline whose stop takes a while is the last thing the test
// does, and the check runs from an exit handler registered before the application object.

#include "RunTask.h"

#include "rtc/gst/GstSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using namespace kivo;

namespace {

std::atomic<bool> g_reachedNull{false};

} // namespace

// An element whose way back to NULL takes a while, as a webrtcbin's does on a busy machine.
struct KivoSlowStop {
    GstElement parent;
};
struct KivoSlowStopClass {
    GstElementClass parentClass;
};

G_DEFINE_TYPE(KivoSlowStop, kivo_slow_stop, GST_TYPE_ELEMENT)

static void kivo_slow_stop_init(KivoSlowStop*) {}

static void kivo_slow_stop_class_init(KivoSlowStopClass* klass) {
    GST_ELEMENT_CLASS(klass)->change_state = [](GstElement* element, GstStateChange transition) {
        const auto result =
            GST_ELEMENT_CLASS(kivo_slow_stop_parent_class)->change_state(element, transition);
        if (transition == GST_STATE_CHANGE_READY_TO_NULL) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            g_reachedNull = true;
        }
        return result;
    };
}

class TstPipelineExit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(!rtc::gst::initializeGStreamer()); }
    void stoppedPipelineAsTheLastThing();
};

void TstPipelineExit::stoppedPipelineAsTheLastThing() {
    GstElement* bin = gst_pipeline_new(nullptr);
    // A live source and its streaming thread, stopped on the same worker.
    GstElement* source = rtc::gst::makeElement("videotestsrc");
    g_object_set(source, "is-live", TRUE, nullptr);
    GstElement* sink = rtc::gst::makeElement("fakesink");
    gst_bin_add_many(GST_BIN(bin), source, sink,
                     GST_ELEMENT(g_object_new(kivo_slow_stop_get_type(), nullptr)), nullptr);
    QVERIFY(gst_element_link(source, sink));
    auto pipeline = std::make_shared<rtc::gst::Pipeline>(bin, QStringLiteral("exit-test"));
    test::runTask(pipeline->start());
    QCOMPARE(rtc::gst::livePipelineCount(), 1);
    // Stopped and released; the worker still has the way to NULL ahead of it.
    pipeline.reset();
    QVERIFY(!g_reachedNull);
}

int main(int argc, char** argv) {
    // Runs after the application object and the test are gone, before the statics go.
    std::atexit([] {
        if (!g_reachedNull || rtc::gst::livePipelineCount() != 0) {
            std::fprintf(stderr,
                         "FAIL: the process reached its exit handlers with a pipeline stop "
                         "still running (reached NULL: %s, pipelines alive: %d)\n",
                         g_reachedNull ? "yes" : "no", rtc::gst::livePipelineCount());
            std::fflush(stderr);
            _exit(1);
        }
    });
    QCoreApplication app(argc, argv);
    TstPipelineExit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pipelineexit.moc"
