#pragma once

#include "core/Clock.h"
#include "core/WireJson.h"

#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QEvent;
class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace kivo {

namespace platform {
class KeyboardLayout;
}

// The connection settings the capture uses, clamped as the viewer copies them.
struct InputCaptureSettings {
    bool fitContain = true;
    double pointerSpeed = 1.0; // 0.7..1.7
    bool relativeMouseMode = false;
    double relativePointerSensitivity = 1.0; // 0.2..2.5
    double scrollSensitivity = 1.0;          // 0.2..3.0
    bool suppressLocalShortcuts = true;
    bool showRemoteCursor = true;

    InputCaptureSettings clamped() const;
};

// The two send paths of the input channels; each queues while its channel is not open.
class InputMessageSink {
public:
    virtual ~InputMessageSink() = default;
    virtual void sendReliable(const WireJson& message) = 0;
    virtual void sendRealtime(const WireJson& message) = 0;
};

// The rectangle, in the remote view box's coordinates, that stands for the whole remote
// screen: letter- or pillar-boxed when containing, larger than the box when covering.
QRectF videoContentRect(const QSizeF& box, const QSizeF& video, bool fitContain);
// A position local to the box as fractions (0..1) of the remote screen.
QPointF toRemotePosition(const QPointF& local, const QRectF& content);
QPointF applyPointerSpeed(const QPointF& position, double pointerSpeed);
// A local movement as fractions of the remote screen, times the sensitivity.
QPointF toRemoteDelta(const QPointF& movement, const QRectF& content, double sensitivity);
// Wheel notches from a wheel delta in eighths of a degree (positive y: down), with the
// sensitivity, limits and smallest step applied.
double scrollNotches(double delta, double sensitivity);
QString remoteKeyName(const QString& label);

WireJson keyDownMessage(const QString& key, std::optional<qint64> keyCode, bool ctrl, bool alt,
                        bool shift);
WireJson keyUpMessage(const QString& key, std::optional<qint64> keyCode, bool ctrl, bool alt,
                      bool shift);
WireJson mouseMoveMessage(double x, double y);
WireJson mouseMoveRelativeMessage(double dx, double dy);
WireJson scrollMessage(double dx, double dy);
WireJson mouseDownMessage(double x, double y, int button);
WireJson mouseUpMessage(double x, double y, int button);

// The viewer's name and number for a key event: the unshifted key of the local layout (so
// Shift+1 is "1"), left and right modifiers told apart, names the host knows.
struct RemoteKey {
    enum class Modifier { None, Shift, Control, Alt, Meta };
    QString name;
    qint64 keyCode = 0;
    Modifier modifier = Modifier::None;
};
RemoteKey remoteKeyFor(const QKeyEvent& event, platform::KeyboardLayout& layout);

// Turns the keyboard, pointer and wheel events of the remote view into input messages.
// The view forwards every event it gets over the remote picture, Tab and Backtab included
// (take them in event() before focus traversal does), and reports focus changes.
class InputCapture {
public:
    InputCapture(InputMessageSink& sink, Clock& clock, platform::KeyboardLayout& layout);
    ~InputCapture();
    InputCapture(const InputCapture&) = delete;
    InputCapture& operator=(const InputCapture&) = delete;

    void setSettings(const InputCaptureSettings& settings);
    const InputCaptureSettings& settings() const { return m_settings; }
    // The remote view box's laid-out size and the renderer's video size (empty: no video).
    void setBoxSize(const QSizeF& size) { m_boxSize = size; }
    void setVideoSize(const QSizeF& size) { m_videoSize = size; }

    // Set by the owner.
    std::function<void()> requestFocus;
    std::function<void()> copyFileToPeerClipboard;
    std::function<void()> requestPeerClipboardFile;

    // Routes one event of the remote view and tells whether it was consumed. The view calls
    // it first thing in its event(): Tab and Backtab then reach the host instead of moving
    // the focus, application shortcuts do not take keys meant for the host, and a double
    // click presses the button once.
    bool handleEvent(QEvent* event, bool viewHasFocus);

    // True when the event is consumed (not for local shortcuts).
    bool onRemoteKeyEvent(const QKeyEvent& event);
    void onRemoteFocusChange(bool hasFocus);
    void onRemotePointerDown(const QMouseEvent& event);
    void onRemotePointerMove(const QMouseEvent& event);
    void onRemotePointerUp(const QMouseEvent& event);
    void onRemotePointerHover(const QMouseEvent& event, bool hasFocus);
    void onRemotePointerSignal(const QWheelEvent& event);
    void sendScroll(double dx, double dy);

    void queueMouseMove(double x, double y);
    void onMouseMoveTick();
    bool moveTimerActive() const;

    // Teardown: the waiting move and the last position are forgotten, the tick stops.
    void reset();

    Qt::CursorShape cursorShape() const;

private:
    bool repeatConsumed(const QKeyEvent& event) const;
    QRectF contentRect() const;
    QPointF remotePosition(const QPointF& local) const;
    void handlePointerMotion(const QPointF& local);
    void sendPendingMove();
    void releaseEverything();

    InputMessageSink& m_sink;
    Clock& m_clock;
    platform::KeyboardLayout& m_layout;
    InputCaptureSettings m_settings;
    QSizeF m_boxSize;
    QSizeF m_videoSize;

    std::optional<QPointF> m_lastMove;
    std::optional<WireJson> m_pendingMove;
    std::optional<std::chrono::milliseconds> m_lastMoveSentAt;
    std::unique_ptr<Timer> m_tick;
    std::optional<QPointF> m_lastPointer;

    QList<int> m_heldButtons; // button numbers sent down and not yet up, in press order
    QPointF m_lastButtonPosition;
    QHash<qint64, QString> m_pressedKeys; // keyCode -> name, of keys sent down
    QHash<quint64, RemoteKey> m_sentPresses; // the physical key -> what its press sent
};

} // namespace kivo
