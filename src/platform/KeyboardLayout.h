#pragma once

#include <cstdint>

namespace kivo::platform {

// Questions about the local keyboard that the UI toolkit's key events leave open. Both take
// the event's native scan code and native virtual key as the toolkit reports them (X11: the
// keycode and the keysym; Windows: the scan code with the extended bit as 0x100, and the
// virtual key).
class KeyboardLayout {
public:
    enum class Side { Unknown, Left, Right };

    virtual ~KeyboardLayout() = default;
    // The character the key gives with no modifier held in the current layout, 0 when it
    // gives none (Shift+1 is reported as "!", this answers "1").
    virtual char32_t unshiftedCharacter(std::uint32_t nativeScanCode,
                                        std::uint32_t nativeVirtualKey) = 0;
    // Which of a modifier pair (Shift, Control, Alt, Meta) the key is.
    virtual Side modifierSide(std::uint32_t nativeScanCode, std::uint32_t nativeVirtualKey) = 0;
};

KeyboardLayout& systemKeyboardLayout();

} // namespace kivo::platform
