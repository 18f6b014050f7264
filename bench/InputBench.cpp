/*
 * Times the viewer's input on its way to a local window through two peer connections of the given
 * engine. runInputBench creates the host's data channels from the shared specs, feeds the host's
 * input channels into the shared injector, and binds the viewer's sender to the channels the
 * viewer receives. It then negotiates, with CandidateBridge holding candidates until each side has
 * its remote description. Each round sends a pointer move, a key and, every fourth round, a click,
 * and times each one from the send to the window's report through awaitArrival; a miss counts in
 * lost.
 */
#include "InputBench.h"

#include "TimeCodeWindow.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "remote/DataChannelProtocol.h"
#include "remote/HostInputChannels.h"
#include "remote/InputInjector.h"
#include "remote/ViewerInputSender.h"
#include "rtc/RtcEngine.h"
#include <QCoroTimer>

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <deque>
#include <vector>

namespace kivo::bench {

// Suspends only the calling coroutine, so the Qt event loop keeps running and the window's signals
// keep filling the arrival queues.
QCoro::Task<> sleepMs(int ms) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
}

// The "error" key appears only when a run failed; "lost" adds up the misses of all three kinds.
QJsonObject InputResult::toJson() const {
    QJsonObject o{{QStringLiteral("moves"), moves.toJson()},
                  {QStringLiteral("keys"), keys.toJson()},
                  {QStringLiteral("clicks"), clicks.toJson()},
                  {QStringLiteral("lost"), lost}};
    if (error) {
        o.insert(QStringLiteral("error"), *error);
    }
    return o;
}

namespace {

// Trades candidates between two connections, holding them until the far side has its
// remote description.
class CandidateBridge {
public:
    // The connection's context is `to`, so Qt drops the forwarding once `to` is destroyed.
    CandidateBridge(rtc::PeerConnection& from, rtc::PeerConnection& to) : m_to(&to) {
        QObject::connect(&from, &rtc::PeerConnection::iceCandidate, &to,
                         [this](const rtc::IceCandidate& c) { offer(c); });
    }
    // Call this right after the far side's setRemoteDescription; held candidates go out in arrival
    // order. std::exchange empties m_held first, so offer, now seeing m_ready, forwards them and
    // does not hold them again.
    void remoteReady() {
        m_ready = true;
        for (const auto& c : std::exchange(m_held, {})) {
            offer(c);
        }
    }

private:
    void offer(const rtc::IceCandidate& c) {
        if (!m_ready) {
            m_held.push_back(c);
            return;
        }
        // The add runs as a detached task; the QPointer lets it skip a connection that was
        // destroyed before the task ran.
        QPointer<rtc::PeerConnection> to = m_to;
        kivo::startTask([to, c]() -> QCoro::Task<> {
            if (to) {
                co_await to->addIceCandidate(c);
            }
        });
    }
    rtc::PeerConnection* m_to;
    bool m_ready = false;
    std::vector<rtc::IceCandidate> m_held;
};

// One report from the window: position for moves and clicks, key and text for key presses, and
// `at`, the window's own monotonic stamp in microseconds.
struct Arrival {
    QPoint position;
    int key = 0;
    QString text;
    std::int64_t at = 0;
};

// Waits until `pending` holds an arrival that `matches`, or `timeoutMs` passed.
template <typename Match>
QCoro::Task<std::optional<Arrival>> awaitArrival(std::deque<Arrival>& pending, Match matches,
                                                 int timeoutMs) {
    // Deadline in microseconds, e.g. 500 ms gives now + 500000. Non-matching arrivals are
    // discarded, so an earlier round's report can never match later; a matching arrival already
    // queued is returned even past the deadline, because the queue is drained before the time
    // check.
    const std::int64_t deadline = monotonicMicros() + timeoutMs * 1000LL;
    while (true) {
        while (!pending.empty()) {
            Arrival a = pending.front();
            pending.pop_front();
            if (matches(a)) {
                co_return a;
            }
        }
        if (monotonicMicros() > deadline) {
            co_return std::nullopt;
        }
        // The arrival is stamped by the window itself, so this poll adds nothing to it.
        co_await sleepMs(1);
    }
}

} // namespace

QCoro::Task<InputResult> runInputBench(rtc::RtcEngine& engine, TimeCodeWindow& window,
                                       double seconds) {
    InputResult result;
    // Only the host creates channels; the viewer learns of them through dataChannel during
    // negotiation.
    auto host = co_await engine.createPeerConnection({});
    auto viewer = co_await engine.createPeerConnection({});
    CandidateBridge toViewer(*host, *viewer);
    CandidateBridge toHost(*viewer, *host);

    std::vector<rtc::DataChannelPtr> hostChannels;
    for (const auto& spec : channels::hostDataChannelSpecs()) {
        rtc::DataChannelInit init;
        init.ordered = spec.ordered;
        // maxRetransmits is set only when the spec has one; otherwise the init keeps its default.
        if (spec.hasMaxRetransmits()) {
            init.maxRetransmits = spec.maxRetransmits;
        }
        init.protocol = spec.protocol;
        hostChannels.push_back(host->createDataChannel(spec.label, init));
    }

    InputInjector& injector = InputInjector::shared();
    injector.beginShare(ShareTarget{});
    // The first handler drops what it is given; only input messages reach the injector.
    HostInputChannels hostInput(
        [](const QJsonObject&) {},
        [&injector](const QString& json) { injector.handleInputMessage(json); });
    for (const auto& channel : hostChannels) {
        const QString label = channel->label();
        if (label == QLatin1String(channels::label::inputReliable) ||
            label == QLatin1String(channels::label::inputRealtime)) {
            hostInput.bind(channel.get());
        }
    }

    ViewerInputSender sender(Clock::system());
    std::vector<rtc::DataChannelPtr> viewerChannels;
    // viewerChannels keeps each received channel for the whole run. The by-reference captures stay
    // valid because they live in this coroutine's frame until it returns.
    QObject::connect(viewer.get(), &rtc::PeerConnection::dataChannel, viewer.get(),
                     [&](const rtc::DataChannelPtr& channel) {
                         viewerChannels.push_back(channel);
                         const auto role = channels::viewerChannelRoleOf(channel->label());
                         if (role == channels::ChannelRole::reliableInput) {
                             sender.bindReliableChannel(channel.get());
                         } else if (role == channels::ChannelRole::realtimeInput) {
                             sender.bindRealtimeChannel(channel.get());
                         }
                     });

    // Offer from the host, answer from the viewer; each bridge is released only after its
    // receiving side has set its remote description, so earlier candidates wait there.
    const auto offer = co_await host->createOffer();
    co_await host->setLocalDescription(offer);
    co_await viewer->setRemoteDescription(offer);
    toViewer.remoteReady();
    const auto answer = co_await viewer->createAnswer();
    co_await viewer->setLocalDescription(answer);
    co_await host->setRemoteDescription(answer);
    toHost.remoteReady();

    // True once two of the viewer's input-role channels are open, one per input role in the usual
    // case.
    const auto bothOpen = [&] {
        int open = 0;
        for (const auto& c : viewerChannels) {
            const auto role = channels::viewerChannelRoleOf(c->label());
            if ((role == channels::ChannelRole::reliableInput ||
                 role == channels::ChannelRole::realtimeInput) &&
                c->isOpen()) {
                ++open;
            }
        }
        return open == 2;
    };
    // Up to 1000 polls of 10 ms, about the 10 s named in the error.
    for (int i = 0; i < 1000 && !bothOpen(); ++i) {
        co_await sleepMs(10);
    }
    if (!bothOpen()) {
        result.error = QStringLiteral("the input channels did not open within 10 s");
        co_return result;
    }

    // Each queue collects the window's reports and is cleared before each send, so only reports
    // after that send count.
    std::deque<Arrival> moves;
    std::deque<Arrival> keys;
    std::deque<Arrival> clicks;
    QObject::connect(&window, &TimeCodeWindow::pointerMoved, viewer.get(),
                     [&](QPoint p, std::int64_t at) {
                         moves.push_back({p, 0, {}, at});
                     });
    QObject::connect(&window, &TimeCodeWindow::buttonPressed, viewer.get(),
                     [&](QPoint p, std::int64_t at) {
                         clicks.push_back({p, 0, {}, at});
                     });
    QObject::connect(&window, &TimeCodeWindow::keyPressed, viewer.get(),
                     [&](int key, const QString& text, std::int64_t at) {
                         keys.push_back({{}, key, text, at});
                     });

    const QSize screen = QGuiApplication::primaryScreen()->size();
    std::vector<double> moveMs;
    std::vector<double> keyMs;
    std::vector<double> clickMs;
    const std::int64_t end = monotonicMicros() + static_cast<std::int64_t>(seconds * 1e6);
    int step = 0;
    // Stay clear of the time code so the pointer never sits on it.
    const int top = window.layout().area().bottom() + 40;
    while (monotonicMicros() < end) {
        ++step;
        // x stays in 200..width-201; e.g. width 1920 at step 5 gives 200 + 185 % 1520 = 385.
        // Taking the max with 1 keeps the modulus nonzero when the area below the time code is
        // short.
        const QPoint target(200 + (step * 37) % (screen.width() - 400),
                            top + (step * 53) % std::max(1, screen.height() - top - 200));
        // The pixel's centre as a fraction, e.g. (385 + 0.5) / 1920 ≈ 0.2008, so scaling back
        // lands on 385; `near` allows 3 pixels for rounding.
        const double fx = (target.x() + 0.5) / screen.width();
        const double fy = (target.y() + 0.5) / screen.height();
        const auto near = [target](const Arrival& a) {
            return (a.position - target).manhattanLength() <= 3;
        };
        // Pointer move on the realtime channel.
        moves.clear();
        // The latency is the window's stamp minus this one, in milliseconds.
        std::int64_t sent = monotonicMicros();
        sender.sendRealtime(channels::mouseMoveMessage(fx, fy));
        if (auto a = co_await awaitArrival(moves, near, 500)) {
            moveMs.push_back((a->at - sent) / 1000.0);
        } else {
            ++result.lost;
        }
        // A key on the reliable channel, a letter that differs from the last one.
        const QChar letter = QLatin1Char(static_cast<char>('a' + step % 26));
        keys.clear();
        sent = monotonicMicros();
        sender.sendReliable(channels::keyDownMessage(QString(letter), letter.toUpper().unicode(),
                                                     false, false, false));
        const auto typed = co_await awaitArrival(
            keys, [letter](const Arrival& a) { return a.text == QString(letter); }, 500);
        // The key-up goes out even after a timeout, so the injected key is released.
        sender.sendReliable(channels::keyUpMessage(QString(letter), letter.toUpper().unicode(),
                                                   false, false, false));
        if (typed) {
            keyMs.push_back((typed->at - sent) / 1000.0);
        } else {
            ++result.lost;
        }
        // Every fourth round a click where the pointer now is.
        if (step % 4 == 0) {
            // Any press matches, because the preceding move already placed the pointer.
            clicks.clear();
            sent = monotonicMicros();
            sender.sendReliable(channels::mouseDownMessage(fx, fy, channels::button::left));
            const auto pressed = co_await awaitArrival(
                clicks, [](const Arrival&) { return true; }, 500);
            // The button-up also goes out whether or not the press arrived.
            sender.sendReliable(channels::mouseUpMessage(fx, fy, channels::button::left));
            if (pressed) {
                clickMs.push_back((pressed->at - sent) / 1000.0);
            } else {
                ++result.lost;
            }
        }
        // Real input comes in bursts with gaps; a short gap keeps the trips independent.
        co_await sleepMs(8);
    }
    // Releases any key or button the injector still holds down.
    injector.releaseAll();
    result.moves = Summary::of(moveMs);
    result.keys = Summary::of(keyMs);
    result.clicks = Summary::of(clickMs);
    // Clicks are not required: a run shorter than four rounds sends none.
    if (moveMs.empty() || keyMs.empty()) {
        result.error = QStringLiteral("no input event reached the window");
    }
    // Both sides' channels are unbound before the connections close; the viewer closes first.
    sender.unbindChannels();
    hostInput.unbindAll();
    co_await viewer->close();
    co_await host->close();
    co_return result;
}

} // namespace kivo::bench
