#pragma once

#include <QString>

#include <memory>

namespace kivo::platform {

struct DesktopNotification {
    QString id; // unique per notification (a UUID)
    QString title;
    QString body; // plain text; backends escape it where the system reads markup
    bool silent = false;
};

// The operating system's desktop notifications. Set up once; a failed set-up means no
// notification can be shown in this session.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    // `appName` is the name the system shows as sender. Where the system needs a
    // Start-menu shortcut to show notifications (Windows), it is created when missing.
    virtual bool setup(const QString& appName) = 0;
    // Hands the notification to the system. False when it was refused.
    virtual bool show(const DesktopNotification& notification) = 0;
};

std::unique_ptr<DesktopNotifier> createDesktopNotifier();

} // namespace kivo::platform
