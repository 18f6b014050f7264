#pragma once

#include "platform/InputSink.h"

#include <QByteArray>
#include <QChar>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>
#include <set>
#include <stdexcept>

namespace kivo {

// An input message whose field has a JSON type its format does not allow.
class InputMessageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The part of the host's desktop that the viewer sees. Pointer positions from the viewer
// are fractions of the shared picture, so they are mapped onto this rectangle.
struct ShareTarget {
    enum class Kind { Desktop, Monitor, Window };

    Kind kind = Kind::Desktop;
    // Monitor: matched against the system's monitor names; when none matches, the monitor
    // at monitorIndex in the system's list; else the primary monitor.
    QString monitorName;
    int monitorIndex = -1;
    // Window: the native window id (X11 window, HWND); its current frame is read at every
    // event so that a moved window is followed.
    quint64 windowId = 0;

    // From a capture source id: "screen:<monitor name or index>" or "window:<native id>"
    // (hexadecimal with 0x, else decimal). Anything else stands for the whole desktop.
    static ShareTarget fromSourceId(const QString& sourceId);
};

// Turns the viewer's input messages into synthetic input records for an InputSink. The
// modifier flags and the cursor state of the shared instance outlive a session on purpose:
// a later session must not press Shift twice or show the cursor twice.
class InputInjector {
public:
    InputInjector(platform::InputSink& sink, platform::ScreenMetrics& metrics);

    // The process-wide injector on this system's backend.
    static InputInjector& shared();

    // Entry for one message of the input channels, decoded or as its JSON text. Never
    // throws: a message that cannot be used is logged ("[InputHandler] Error: ...") and
    // nothing of it is injected.
    void handleInputMessage(const QJsonObject& message);
    void handleInputMessage(const QByteArray& jsonText);
    void handleInputMessage(const QString& jsonText);
    // Dispatch by "type"; throws InputMessageError for a field of the wrong JSON type.
    void handleInputEvent(const QJsonObject& message);

    // A share starts: positions map onto the target from now on, and the screen metrics
    // are read anew at the next event.
    void beginShare(const ShareTarget& target);
    // The session ended or the peer left: every key, modifier and button the injector holds
    // pressed is released, so nothing stays down on the host.
    void releaseAll();

    void injectAbsoluteMove(double x, double y);
    void injectRelativeMove(double dx, double dy);
    void injectMouseDown(int button, double x, double y);
    void injectMouseUp(int button, double x, double y);
    void injectScroll(double dx, double dy);
    void injectKeyDown(const QString& key, std::optional<qint64> keyCode);
    void injectKeyUp(const QString& key, std::optional<qint64> keyCode);
    void setCursorVisible(bool visible);

    // The Windows virtual-key code of a key name (or its keyCode as a fallback); 0 when
    // unknown.
    static int virtualKeyFor(const QString& key, std::optional<qint64> keyCode);

    // What the injector holds pressed (tests and the release at session end).
    bool hasPressedInput() const;

private:
    void ensureScreenSize();
    platform::ScreenRect shareArea();
    platform::ScreenRect resolveShareArea();
    void pressModifier(int vk);
    void releaseModifier(int vk);
    bool* modifierFlag(int vk);
    // What a key's press pressed on the host, so that its release lets go of exactly that.
    struct HeldPress {
        int vk = 0;             // 0: typed as a character alone (a Unicode record)
        char16_t character = 0; // the character typed, or named with the virtual key; 0: none
        bool operator==(const HeldPress&) const = default;
    };
    void sendKeyRecord(int vk, bool up);
    void sendPress(const HeldPress& pressed, bool up);
    char16_t typedCharacter(const QString& key) const;
    static char16_t namedCharacter(const QString& key);
    // Whether a press was of the key a release names, by virtual key or typed character.
    static bool sameKey(const HeldPress& pressed, int vk, const QString& key);
    // Who pressed something, as the viewer names its key: keyCode, else the key's name.
    static QString heldKeyOf(const QString& key, std::optional<qint64> keyCode);
    void sendInputRecord(const platform::InputRecord& record);

    platform::InputSink& m_sink;
    platform::ScreenMetrics& m_metrics;

    int m_screenWidth = 0;
    int m_screenHeight = 0;
    platform::ScreenRect m_desktop;
    platform::ScreenRect m_area;
    ShareTarget m_target;

    bool m_controlDown = false;
    bool m_altDown = false;
    bool m_shiftDown = false;
    std::optional<bool> m_lastCursorVisible;

    // Keys other than the three modifiers, by the viewer's key (keyCode, else name).
    QMap<QString, HeldPress> m_heldKeys;
    std::set<int> m_pressedButtons; // 0 left, 1 middle, 2 right, 3 and 4 the extra ones
};

} // namespace kivo
