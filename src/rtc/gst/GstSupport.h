#pragma once

// Building blocks of the GStreamer backend: the hop from streaming threads to the Qt thread,
// awaitable completions for webrtcbin promises, and a pipeline owner with its bus.

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>

#include "rtc/RtcTypes.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kivo::rtc::gst {

// A long-lived object on the Qt thread for work that must not depend on the object that
// asked for it (resuming coroutines, finishing a branch removal).
QObject* mainContext();

// Runs `fn` on the Qt thread, in order, without waiting.
void postToMain(std::function<void()> fn);

// The thread-safe way from a GStreamer callback to one QObject on the Qt thread. The owner
// detaches it before it goes away; later posts are dropped, and Qt drops the posts still
// queued when the target is destroyed.
class Dispatcher {
public:
    explicit Dispatcher(QObject* target) : m_target(target) {}
    void post(std::function<void()> fn);
    void detach();

private:
    std::mutex m_mutex;
    QObject* m_target;
};
using DispatcherPtr = std::shared_ptr<Dispatcher>;

// Signal user data holding a dispatcher reference; GLib frees it when the handler goes,
// which is never while the handler runs.
gulong connectSignal(gpointer instance, const char* signal, GCallback callback,
                     const DispatcherPtr& dispatcher);
inline Dispatcher& dispatcherOf(gpointer userData) {
    return **static_cast<DispatcherPtr*>(userData);
}

QString takeErrorMessage(GError* error); // frees the error

struct Unit {};

// One pending asynchronous result, resolved on the Qt thread. Awaiting it throws RtcError
// when it was rejected or when its owner died before the waiting coroutine resumed, so a
// coroutine never touches a destroyed owner after the suspension.
class CompletionBase {
public:
    virtual ~CompletionBase() = default;
    virtual void reject(const QString& message) = 0;
};

template <typename T> class Completion final : public CompletionBase {
public:
    explicit Completion(std::weak_ptr<void> owner) : m_owner(std::move(owner)) {}

    void resolve(T value) {
        if (m_done) {
            return;
        }
        m_value = std::move(value);
        finish();
    }
    void reject(const QString& message) override {
        if (m_done) {
            return;
        }
        m_error = std::make_exception_ptr(RtcError(message));
        finish();
    }
    bool done() const { return m_done; }

    struct Awaiter {
        std::shared_ptr<Completion> completion;
        bool await_ready() const noexcept { return completion->m_done; }
        void await_suspend(std::coroutine_handle<> handle) noexcept {
            completion->m_waiter = handle;
        }
        T await_resume() {
            if (completion->m_error) {
                std::rethrow_exception(completion->m_error);
            }
            if (completion->m_owner.expired()) {
                throw RtcError(QStringLiteral("Baglanti kapatildi."));
            }
            return std::move(*completion->m_value);
        }
    };

private:
    void finish() {
        m_done = true;
        if (auto waiter = std::exchange(m_waiter, {})) {
            waiter.resume();
        }
    }

    std::weak_ptr<void> m_owner;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    std::coroutine_handle<> m_waiter;
    bool m_done = false;
};

template <typename T>
typename Completion<T>::Awaiter operator co_await(const std::shared_ptr<Completion<T>>& c) {
    return typename Completion<T>::Awaiter{c};
}

// Keeps the completions an object started, so that it can reject what is still open when
// it closes or dies (a coroutine that is never resumed would leak its frame).
class CompletionSet {
public:
    void add(const std::shared_ptr<CompletionBase>& completion);
    // Rejects every open completion from the event loop, not from inside the caller.
    void rejectAllLater(const QString& message);

private:
    std::vector<std::weak_ptr<CompletionBase>> m_items;
};

// Runs work on a worker thread, one item after another in posting order. Pipeline state
// changes go here so that the Qt thread never waits for a streaming thread. The workers are
// joined when the application object is destroyed, so the process ends only after every
// stop has run; work posted after that runs at once on the posting thread.
class Strand : public std::enable_shared_from_this<Strand> {
public:
    void post(std::function<void()> fn);

private:
    void drain();
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_queue;
    bool m_running = false;
};

// Pipelines made by Pipeline whose pipeline object, or one of the elements it was built
// with, still exists. Zero once every share and connection has been taken down.
int livePipelineCount();

// Owns one GstPipeline: watches its bus through a sync handler (works with any Qt event
// dispatcher) and hands ERROR, WARNING and EOS messages to the Qt thread.
class Pipeline {
public:
    // Takes the floating reference of `pipeline`.
    Pipeline(GstElement* pipeline, QString name);
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* element() const { return m_pipeline; }
    GstBin* bin() const { return GST_BIN(m_pipeline); }
    QString name() const { return m_name; }
    GstElement* byName(const char* name) const; // borrowed

    // Called on the Qt thread for each ERROR (error text, source name) of the pipeline.
    void setErrorHandler(std::function<void(const QString&, const QString&)> handler);

    // Goes to PLAYING on the pipeline's worker so the event loop keeps running; throws
    // RtcError when the state change fails.
    QCoro::Task<> start();
    // Back to NULL on the pipeline's worker; returns at once. Safe to call more than once.
    void stop();
    bool isStopped() const { return m_stopped; }
    // Takes over `element` (a reference the caller gives up), already out of the pipeline:
    // it is set to NULL and released on the worker, before a stop posted later.
    void retire(GstElement* element);

private:
    struct StartState;
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer userData);

    GstElement* m_pipeline;
    QString m_name;
    std::unique_ptr<QObject> m_context;
    DispatcherPtr m_dispatcher;
    std::shared_ptr<StartState> m_start;
    std::shared_ptr<Strand> m_strand = std::make_shared<Strand>();
    std::function<void(const QString&, const QString&)> m_onError;
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
    bool m_stopped = false;
};
using PipelinePtr = std::shared_ptr<Pipeline>;

// A branch bin hanging off a tee of a running pipeline. Removal waits for the tee pad to be
// idle and, for a recording, for end-of-stream to reach the branch's sink, then takes the
// bin out on the Qt thread.
class TeeBranch : public std::enable_shared_from_this<TeeBranch> {
public:
    // `bin` (floating or owned by nobody) must have a ghost "sink" pad.
    static std::shared_ptr<TeeBranch> attach(PipelinePtr pipeline, GstElement* tee,
                                             GstElement* bin);
    ~TeeBranch();

    // `done` runs on the Qt thread when the bin is out. With `eosSink`, end-of-stream is sent
    // into the branch first and the removal waits until that element has received it.
    void detach(std::function<void()> done = {}, GstElement* eosSink = nullptr);
    bool isAttached() const { return m_state == State::Attached; }
    // Takes the bin out at once, without waiting for the tee pad to go idle (the pipeline is
    // about to stop). Pending done callbacks run.
    void removeNow() { finish(); }

private:
    enum class State { Attached, Detaching, Detached };
    TeeBranch() = default;
    void finish();

    PipelinePtr m_pipeline;
    GstElement* m_tee = nullptr;
    GstElement* m_bin = nullptr;
    GstPad* m_teePad = nullptr;
    State m_state = State::Attached;
    std::vector<std::function<void()>> m_done;
};
using TeeBranchPtr = std::shared_ptr<TeeBranch>;

// Creates an element or throws RtcError naming the missing factory.
GstElement* makeElement(const char* factory, const char* name = nullptr);
// A colour converter for whole frames (videoconvert) spread over a few threads: one core
// takes ~5 ms for a 1080p frame, on the path of every change to the screen.
GstElement* makeFrameConverter();
guint frameConverterThreads();
// Wraps elements (linked in order) into a bin with a ghost "sink" pad on the first one.
GstElement* makeBranchBin(const char* name, std::initializer_list<GstElement*> elements);

// gst_init once, then checks every element the engine needs. Returns the error text
// naming the first missing element, or nothing when all are present.
std::optional<QString> initializeGStreamer();

} // namespace kivo::rtc::gst
