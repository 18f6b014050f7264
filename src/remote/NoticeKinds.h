#pragma once

namespace kivo {

// The session features, the controllers' notifiers and the toasts each name the same four
// kinds of message; a kind passes from one of them to another as the kind of the same name.
// An enum with a fifth kind does not compile here, so no kind is shown as another by mistake.
template <typename To, typename From> constexpr To sameKind(From kind) {
    switch (kind) {
    case From::success:
        return To::success;
    case From::error:
        return To::error;
    case From::warning:
        return To::warning;
    case From::info:
        break;
    }
    return To::info;
}

} // namespace kivo
