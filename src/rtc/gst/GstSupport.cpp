#include "rtc/gst/GstSupport.h"

#include "rtc/gst/GstRegionEncoder.h"
#include "rtc/gst/GstScreenSource.h"
#include "rtc/gst/GstThreadState.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcGst, "kivo.rtc.gst")

namespace kivo::rtc::gst {

QObject* mainContext() {
    // Created on first use from the Qt thread and kept for the whole process.
    static QObject* context = [] {
        auto* object = new QObject;
        if (auto* app = QCoreApplication::instance()) {
            object->moveToThread(app->thread());
        }
        return object;
    }();
    return context;
}

void postToMain(std::function<void()> fn) {
    QMetaObject::invokeMethod(mainContext(), std::move(fn), Qt::QueuedConnection);
}

void Dispatcher::post(std::function<void()> fn) {
    std::lock_guard lock(m_mutex);
    if (m_target) {
        QMetaObject::invokeMethod(m_target, std::move(fn), Qt::QueuedConnection);
    }
}

void Dispatcher::detach() {
    std::lock_guard lock(m_mutex);
    m_target = nullptr;
}

gulong connectSignal(gpointer instance, const char* signal, GCallback callback,
                     const DispatcherPtr& dispatcher) {
    return g_signal_connect_data(
        instance, signal, callback, new DispatcherPtr(dispatcher),
        [](gpointer data, GClosure*) { delete static_cast<DispatcherPtr*>(data); },
        GConnectFlags(0));
}

QString takeErrorMessage(GError* error) {
    if (!error) {
        return QStringLiteral("bilinmeyen hata");
    }
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
}

void CompletionSet::add(const std::shared_ptr<CompletionBase>& completion) {
    std::erase_if(m_items, [](const auto& item) { return item.expired(); });
    m_items.push_back(completion);
}

void CompletionSet::rejectAllLater(const QString& message) {
    for (auto& item : m_items) {
        if (auto completion = item.lock()) {
            postToMain([completion, message] { completion->reject(message); });
        }
    }
    m_items.clear();
}

// ---------------------------------------------------------------------------------------

namespace {
// Pipeline state changes run on a pool apart from the global one, so that thumbnail work
// cannot hold a stop back. The pool is joined when the application object goes, before the
// process's exit handlers run: a stop still going then finalises DTLS connections while
// OpenSSL's exit handler frees the library's state, and frees GStreamer objects while the
// process's statics go. From then on state changes run on the thread that asks for them,
// since no event loop is left to keep responsive.
// The pool goes with the join, so that its threads end too: a thread that ends frees the
// per-thread state OpenSSL gave it while a DTLS element changed state on it.
std::mutex g_stateWorkersMutex;
QThreadPool* g_stateWorkers = nullptr; // made at the first post
bool g_stateWorkersJoined = false;

void joinStateWorkers() {
    QThreadPool* pool = nullptr;
    {
        std::lock_guard lock(g_stateWorkersMutex);
        g_stateWorkersJoined = true;
        pool = std::exchange(g_stateWorkers, nullptr);
    }
    delete pool; // waits for the work and the threads
}

void runOnStateWorker(std::function<void()> fn) {
    {
        std::lock_guard lock(g_stateWorkersMutex);
        if (!g_stateWorkersJoined) {
            if (!g_stateWorkers) {
                g_stateWorkers = new QThreadPool;
                g_stateWorkers->setMaxThreadCount(4);
                qAddPostRoutine(&joinStateWorkers);
            }
            g_stateWorkers->start(std::move(fn));
            return;
        }
    }
    fn();
}

std::atomic<int> g_livePipelines{0};

// A pipeline counts as alive until it and every element it was built with are finalised:
// an element kept by a stray reference (a frame that holds its source) is a leak too.
struct Liveness {
    std::atomic<int> remaining{0};
};

void watchLiveness(GstElement* pipeline) {
    auto* liveness = new Liveness;
    std::vector<GObject*> objects{G_OBJECT(pipeline)};
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        objects.push_back(G_OBJECT(g_value_get_object(&item)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    liveness->remaining = int(objects.size());
    ++g_livePipelines;
    for (GObject* object : objects) {
        g_object_weak_ref(
            object,
            [](gpointer data, GObject*) {
                auto* state = static_cast<Liveness*>(data);
                if (--state->remaining == 0) {
                    --g_livePipelines;
                    delete state;
                }
            },
            liveness);
    }
}

// webrtcbin (1.22) wraps each data channel's appsrc and appsink in a bin of its own that
// turns their ERROR messages into the channel's error and close, and keeps the message it
// was handed: a reference nobody gives back. The message holds its source, so the appsrc of
// a channel whose send failed (the peer went mid-transfer) stayed for good with the data it
// still had queued. Handlers that take a message own it; where that bin's keeps it, the
// reference is given back here, and a build whose handler frees it is left alone.
using HandleMessage = void (*)(GstBin*, GstMessage*);
std::atomic<HandleMessage> g_errorBinHandleMessage{nullptr};

void handleChannelBinMessage(GstBin* bin, GstMessage* message) {
    const HandleMessage original = g_errorBinHandleMessage.load();
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) {
        original(bin, message);
        return;
    }
    gst_message_ref(message);
    original(bin, message);
    if (GST_MINI_OBJECT_REFCOUNT_VALUE(message) > 1) {
        gst_message_unref(message); // the reference the handler kept
    }
    gst_message_unref(message);
}

void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    if (g_strcmp0(G_OBJECT_TYPE_NAME(element), "WebRTCErrorIgnoreBin") != 0) {
        return;
    }
    static std::once_flag once;
    std::call_once(once, [element] {
        auto* klass = GST_BIN_CLASS(G_OBJECT_GET_CLASS(element));
        if (klass->handle_message) {
            g_errorBinHandleMessage = klass->handle_message;
            klass->handle_message = &handleChannelBinMessage;
        }
    });
}

GstBusSyncReply dropMessage(GstBus*, GstMessage* message, gpointer) {
    releaseThreadStateOnLeave(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}
} // namespace

int livePipelineCount() {
    return g_livePipelines;
}

void Strand::post(std::function<void()> fn) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        if (m_running) {
            return;
        }
        m_running = true;
    }
    runOnStateWorker([self = shared_from_this()] {
        self->drain();
        releaseThreadState();
    });
}

void Strand::drain() {
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty()) {
                m_running = false;
                return;
            }
            batch.swap(m_queue);
        }
        for (auto& fn : batch) {
            fn();
        }
    }
}

struct Pipeline::StartState {
    std::atomic<bool> shutdown{false};
};

namespace {
// Bus handler data: `self` is dereferenced only inside posts delivered to the pipeline's own
// context object, which dies with the pipeline, so a late message can never reach it.
struct BusData {
    DispatcherPtr dispatcher;
    Pipeline* self;
};
} // namespace

Pipeline::Pipeline(GstElement* pipeline, QString name)
    : m_pipeline(GST_ELEMENT(gst_object_ref_sink(pipeline))), m_name(std::move(name)),
      m_context(std::make_unique<QObject>()), m_start(std::make_shared<StartState>()) {
    m_dispatcher = std::make_shared<Dispatcher>(m_context.get());
    watchLiveness(m_pipeline);
    g_signal_connect(m_pipeline, "deep-element-added", G_CALLBACK(&onElementAdded), nullptr);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &Pipeline::onBusMessage, new BusData{m_dispatcher, this},
                             [](gpointer data) { delete static_cast<BusData*>(data); });
    gst_object_unref(bus);
}

Pipeline::~Pipeline() {
    stop();
    m_dispatcher->detach();
    // The worker may still be stopping the pipeline: its messages are dropped from now on.
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_bus_set_sync_handler(bus, &dropMessage, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
}

GstElement* Pipeline::byName(const char* name) const {
    GstElement* element = gst_bin_get_by_name(GST_BIN(m_pipeline), name);
    if (element) {
        gst_object_unref(element); // the bin keeps its own reference
    }
    return element;
}

void Pipeline::setErrorHandler(std::function<void(const QString&, const QString&)> handler) {
    m_onError = std::move(handler);
}

GstBusSyncReply Pipeline::onBusMessage(GstBus*, GstMessage* message, gpointer userData) {
    // A sync handler that drops a message owns it: every message holds its source, so a
    // message not unreffed here keeps the whole pipeline alive.
    const auto type = GST_MESSAGE_TYPE(message);
    if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING) {
        releaseThreadStateOnLeave(message);
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    GError* error = nullptr;
    gchar* debug = nullptr;
    if (type == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, &debug);
    } else {
        gst_message_parse_warning(message, &error, &debug);
    }
    const QString source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
    const QString text = takeErrorMessage(error);
    const QString details = QString::fromUtf8(debug ? debug : "");
    g_free(debug);
    const bool isError = type == GST_MESSAGE_ERROR;
    auto* data = static_cast<BusData*>(userData);
    Pipeline* self = data->self;
    data->dispatcher->post([self, source, text, details, isError] {
        if (!isError) {
            qCDebug(lcGst).noquote()
                << "[GStreamer]" << self->m_name << "warning from" << source << ":" << text;
            return;
        }
        qCWarning(lcGst).noquote()
            << "[GStreamer]" << self->m_name << "error from" << source << ":" << text << details;
        if (self->m_onError) {
            self->m_onError(text, source);
        }
    });
    gst_message_unref(message);
    return GST_BUS_DROP;
}

QCoro::Task<> Pipeline::start() {
    auto completion = std::make_shared<Completion<Unit>>(std::weak_ptr<void>(m_token));
    struct CallData {
        std::shared_ptr<StartState> state;
        std::shared_ptr<Completion<Unit>> completion;
    };
    auto* element = GST_ELEMENT(gst_object_ref(m_pipeline));
    m_strand->post([state = m_start, completion, element] {
        GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
        // A stop posted after this start runs after it on the same worker.
        if (!state->shutdown) {
            result = gst_element_set_state(element, GST_STATE_PLAYING);
        }
        gst_object_unref(element);
        postToMain([completion, result] {
            if (result == GST_STATE_CHANGE_FAILURE) {
                completion->reject(QStringLiteral("GStreamer hatti baslatilamadi."));
            } else {
                completion->resolve({});
            }
        });
    });
    co_await completion;
}

void Pipeline::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    m_start->shutdown = true;
    // The capture thread may be in the middle of a frame; the Qt thread does not wait for it.
    auto* element = GST_ELEMENT(gst_object_ref(m_pipeline));
    m_strand->post([element] {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    });
}

void Pipeline::retire(GstElement* element) {
    m_strand->post([element] {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    });
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<TeeBranch> TeeBranch::attach(PipelinePtr pipeline, GstElement* tee,
                                             GstElement* bin) {
    std::shared_ptr<TeeBranch> branch(new TeeBranch);
    branch->m_pipeline = std::move(pipeline);
    branch->m_tee = GST_ELEMENT(gst_object_ref(tee));
    branch->m_bin = GST_ELEMENT(gst_object_ref_sink(bin));
    gst_bin_add(branch->m_pipeline->bin(), branch->m_bin);
    // Running before it is linked: a frame the tee pushes into a branch that is still
    // flushing comes back as "flushing", and the capture source then pauses for good,
    // silently (a share with every channel up and no video).
    gst_element_sync_state_with_parent(branch->m_bin);
    branch->m_teePad = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* sink = gst_element_get_static_pad(branch->m_bin, "sink");
    const auto linked = gst_pad_link(branch->m_teePad, sink);
    gst_object_unref(sink);
    if (linked != GST_PAD_LINK_OK) {
        qCWarning(lcGst) << "[GStreamer] could not link a branch:" << int(linked);
    }
    return branch;
}

TeeBranch::~TeeBranch() {
    if (m_state != State::Detached) {
        finish();
    }
    gst_object_unref(m_tee);
}

namespace {
struct DetachProbe {
    std::weak_ptr<TeeBranch> branch;
    GstPad* branchSink = nullptr; // owned
    bool sendEos = false;
    std::atomic<bool> fired{false};
    ~DetachProbe() {
        if (branchSink) {
            gst_object_unref(branchSink);
        }
    }
};
} // namespace

void TeeBranch::detach(std::function<void()> done, GstElement* eosSink) {
    if (done) {
        m_done.push_back(std::move(done));
    }
    if (m_state != State::Attached) {
        if (m_state == State::Detached) {
            auto callbacks = std::exchange(m_done, {});
            postToMain([callbacks] {
                for (const auto& callback : callbacks) {
                    callback();
                }
            });
        }
        return;
    }
    m_state = State::Detaching;
    if (m_pipeline->isStopped()) {
        finish();
        return;
    }
    std::weak_ptr<TeeBranch> weak = weak_from_this();
    if (eosSink) {
        // Finish once end-of-stream has reached the sink, so the file is complete.
        GstPad* sinkPad = gst_element_get_static_pad(eosSink, "sink");
        gst_pad_add_probe(
            sinkPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer userData) -> GstPadProbeReturn {
                auto* event = GST_PAD_PROBE_INFO_EVENT(info);
                if (GST_EVENT_TYPE(event) != GST_EVENT_EOS) {
                    return GST_PAD_PROBE_OK;
                }
                auto weakBranch = *static_cast<std::weak_ptr<TeeBranch>*>(userData);
                postToMain([weakBranch] {
                    if (auto branch = weakBranch.lock()) {
                        branch->finish();
                    }
                });
                return GST_PAD_PROBE_OK;
            },
            new std::weak_ptr<TeeBranch>(weak),
            [](gpointer data) { delete static_cast<std::weak_ptr<TeeBranch>*>(data); });
        gst_object_unref(sinkPad);
    }
    auto* probe = new DetachProbe;
    probe->branch = weak;
    probe->branchSink = gst_element_get_static_pad(m_bin, "sink");
    probe->sendEos = eosSink != nullptr;
    gst_pad_add_probe(
        m_teePad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer userData) -> GstPadProbeReturn {
            auto* probe = static_cast<DetachProbe*>(userData);
            if (probe->fired.exchange(true)) {
                return GST_PAD_PROBE_REMOVE;
            }
            gst_pad_unlink(pad, probe->branchSink);
            if (probe->sendEos) {
                gst_pad_send_event(probe->branchSink, gst_event_new_eos());
            } else {
                auto weakBranch = probe->branch;
                postToMain([weakBranch] {
                    if (auto branch = weakBranch.lock()) {
                        branch->finish();
                    }
                });
            }
            return GST_PAD_PROBE_REMOVE;
        },
        probe, [](gpointer data) { delete static_cast<DetachProbe*>(data); });
    // A pipeline that stops streaming meanwhile never reports idle or end-of-stream.
    QTimer::singleShot(eosSink ? 20000 : 2000, mainContext(), [weak] {
        if (auto branch = weak.lock()) {
            if (branch->m_state == State::Detaching) {
                qCDebug(lcGst) << "[GStreamer] branch removal timed out; removing it now";
                branch->finish();
            }
        }
    });
}

void TeeBranch::finish() {
    if (m_state == State::Detached) {
        return;
    }
    // A done callback may hold the last reference; keep this object until the end.
    auto self = weak_from_this().lock();
    m_state = State::Detached;
    GstPad* sink = gst_element_get_static_pad(m_bin, "sink");
    if (gst_pad_is_linked(m_teePad)) {
        gst_pad_unlink(m_teePad, sink);
    }
    gst_object_unref(sink);
    gst_element_release_request_pad(m_tee, m_teePad);
    gst_object_unref(m_teePad);
    m_teePad = nullptr;
    // The bin goes now, not when this object does: a sink keeps its last frame until it is
    // freed, and a frame that outlives its capture source is never given back (the source
    // and that frame then hold each other for good). The state change waits for the
    // branch's streaming thread, so it runs on the pipeline's worker.
    gst_bin_remove(m_pipeline->bin(), m_bin);
    m_pipeline->retire(std::exchange(m_bin, nullptr));
    auto callbacks = std::exchange(m_done, {});
    for (const auto& callback : callbacks) {
        callback();
    }
}

// ---------------------------------------------------------------------------------------

guint frameConverterThreads() {
    return guint(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

GstElement* makeFrameConverter() {
    GstElement* convert = makeElement("videoconvert");
    g_object_set(convert, "n-threads", frameConverterThreads(), nullptr);
    return convert;
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* element = gst_element_factory_make(factory, name);
    if (!element) {
        throw RtcError(QStringLiteral("Gerekli GStreamer eklentisi bulunamadi: %1")
                           .arg(QLatin1String(factory)));
    }
    return element;
}

GstElement* makeBranchBin(const char* name, std::initializer_list<GstElement*> elements) {
    GstElement* bin = gst_bin_new(name);
    GstElement* previous = nullptr;
    for (GstElement* element : elements) {
        gst_bin_add(GST_BIN(bin), element);
        if (previous) {
            gst_element_link(previous, element);
        }
        previous = element;
    }
    GstPad* target = gst_element_get_static_pad(*elements.begin(), "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    return bin;
}

std::optional<QString> initializeGStreamer() {
    static const std::optional<QString> result = []() -> std::optional<QString> {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            return QStringLiteral("GStreamer baslatilamadi: %1").arg(takeErrorMessage(error));
        }
        registerScreenSource();
        registerRegionEncoder();
        // Everything a session needs; a missing one is reported by name once, at start.
        static const char* const required[] = {
            "webrtcbin",  "nicesrc",      "nicesink",      "dtlssrtpenc", "dtlssrtpdec",
            "srtpenc",    "srtpdec",      "sctpenc",       "sctpdec",     "rtpbin",
            "vp8enc",     "vp8dec",       "rtpvp8pay",     "rtpvp8depay", "videoconvert",
            "videoscale", "videotestsrc", "kivoscreensrc", "appsrc",      "appsink",
            "tee",        "queue",        "capsfilter",    "webmmux",     "filesink",
            "kivovp8enc",
        };
        for (const char* name : required) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory) {
                return QStringLiteral("Gerekli GStreamer eklentisi bulunamadi: %1")
                    .arg(QLatin1String(name));
            }
            gst_object_unref(factory);
        }
        return std::nullopt;
    }();
    return result;
}

} // namespace kivo::rtc::gst
