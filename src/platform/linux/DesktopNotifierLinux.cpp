#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace kivo::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// Asking the server once at set-up also starts it when it is D-Bus activated.
constexpr int kSetupTimeoutMs = 2000;

// The freedesktop notification service on the session bus.
class FreedesktopNotifier final : public DesktopNotifier {
public:
    bool setup(const QString& appName) override {
        m_appName = appName;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            return false;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                           QStringLiteral("GetCapabilities"));
        const QDBusReply<QStringList> capabilities = bus.call(call, QDBus::Block, kSetupTimeoutMs);
        if (!capabilities.isValid()) {
            return false;
        }
        m_bodyMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
        m_ready = true;
        return true;
    }

    bool show(const DesktopNotification& notification) override {
        if (!m_ready) {
            return false;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        QVariantMap hints;
        hints.insert(QStringLiteral("x-kivo-id"), notification.id);
        if (notification.silent) {
            hints.insert(QStringLiteral("suppress-sound"), true);
        }
        // A server that reads markup would take "<b>" in a peer's text as formatting.
        const QString body = m_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
        call << m_appName << quint32(0) << QString() << notification.title << body << QStringList()
             << hints << qint32(-1);
        // Not awaited: the id the server assigns is not needed.
        bus.asyncCall(call);
        return true;
    }

private:
    QString m_appName;
    bool m_ready = false;
    bool m_bodyMarkup = false;
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<FreedesktopNotifier>();
}

} // namespace kivo::platform
