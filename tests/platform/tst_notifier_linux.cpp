// Runs on a private session bus (dbus-run-session) against a notification service of its own
// that records what it is sent.
#include "platform/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <memory>

namespace {

// One recorded Notify call, keeping only the arguments the tests check; the id to replace, the
// icon and the actions are dropped.
struct NotifyCall {
    QString appName;
    QString summary;
    QString body;
    QVariantMap hints;
    int expireTimeout = 0;
};

// The freedesktop interface, as a notification daemon offers it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The capabilities are returned as they are by GetCapabilities. The tests pass "body" alone or
    // with "body-markup", and the notifier's handling of the body depends on that choice.
    explicit NotificationService(QStringList capabilities)
        : m_capabilities(std::move(capabilities)) {}

    // Returns a copy taken under the mutex, because Notify appends on the service's thread while
    // the test reads from its own.
    QList<NotifyCall> calls() const {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }

public Q_SLOTS:
    QStringList GetCapabilities() { return m_capabilities; }
    // The arguments follow the freedesktop order: app name, id to replace, icon, summary, body,
    // actions, hints and expire timeout. The returned id is the new count, so the first call gets
    // 1, the second 2, and so on.
    uint Notify(const QString& appName, uint, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints,
                int expireTimeout) {
        QMutexLocker lock(&m_mutex);
        m_calls.append({appName, summary, body, hints, expireTimeout});
        return uint(m_calls.size());
    }
    void CloseNotification(uint) {}
    // QtDBus exports a slot's non-const reference parameters as extra output arguments, so the
    // return value is the server's name and the three references carry the vendor, version and
    // spec version.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("kivo-test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("test-notifications");
    }

private:
    QStringList m_capabilities;
    mutable QMutex m_mutex;
    QList<NotifyCall> m_calls;
};

// The service answers on a connection and thread of its own: the notifier's set-up blocks
// the test's thread while it waits for the answer.
class ServiceHost {
public:
    // The thread is started before the service is moved onto it. The registration then runs on
    // that thread and blocks until it is done, so registered() is already final when the
    // constructor returns. The connection has its own name, separate from the test's session bus.
    explicit ServiceHost(QStringList capabilities) {
        m_thread.start();
        m_service = new NotificationService(std::move(capabilities));
        m_service->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_service,
            [this] {
                QDBusConnection bus =
                    QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName());
                // Both the object and the bus name must register. Because of the short-circuit,
                // the name is never claimed if exporting the object fails.
                m_registered = bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"),
                                                  m_service, QDBusConnection::ExportAllSlots) &&
                               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
            },
            Qt::BlockingQueuedConnection);
    }
    // Unregistering and deleting happen on the service's own thread, and the call blocks until
    // they are done. Only then is the named connection dropped and the thread stopped and joined.
    ~ServiceHost() {
        QMetaObject::invokeMethod(
            m_service,
            [this] {
                QDBusConnection bus(connectionName());
                bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
                bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
                delete m_service;
            },
            Qt::BlockingQueuedConnection);
        QDBusConnection::disconnectFromBus(connectionName());
        m_thread.quit();
        m_thread.wait();
    }
    bool registered() const { return m_registered; }
    // Crosses threads on purpose; the service's mutex keeps this read consistent with a Notify
    // running at the same moment.
    QList<NotifyCall> calls() const { return m_service->calls(); }

private:
    static QString connectionName() { return QStringLiteral("kivo-test-notification-service"); }
    QThread m_thread;
    NotificationService* m_service = nullptr;
    bool m_registered = false;
};

// The fixed id is the value notifyReachesTheService expects back in the "x-kivo-id" hint.
kivo::platform::DesktopNotification notification(const QString& title, const QString& body) {
    kivo::platform::DesktopNotification n;
    n.id = QStringLiteral("6f1c1c8e-52b7-4c1f-9f3e-7b0c1d2e3f40");
    n.title = title;
    n.body = body;
    return n;
}

} // namespace

class TstNotifierLinux : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every case needs a session bus, so without one the whole run fails at once.
    void initTestCase() {
        if (!QDBusConnection::sessionBus().isConnected()) {
            QFAIL("no session bus: run under dbus-run-session");
        }
    }

    // No ServiceHost exists here, so nothing owns the notification name, and both setup and show
    // must report failure.
    void noServiceMeansNoNotifications() {
        auto notifier = kivo::platform::createDesktopNotifier();
        QVERIFY(!notifier->setup(QStringLiteral("Kivo Desktop")));
        QVERIFY(!notifier->show(notification(QStringLiteral("Kivo - Hata"), QStringLiteral("x"))));
    }

    // Only "body" is offered, so markup is not supported. The expected timeout of -1 leaves the
    // expiry to the server, and no "suppress-sound" hint may be sent.
    void notifyReachesTheService() {
        ServiceHost host({QStringLiteral("body")});
        QVERIFY(host.registered());
        auto notifier = kivo::platform::createDesktopNotifier();
        QVERIFY(notifier->setup(QStringLiteral("Kivo Desktop")));
        QVERIFY(notifier->show(notification(QStringLiteral("Kivo - Hata"),
                                            QStringLiteral("Baglanti <b>koptu</b> & bitti"))));
        QTRY_COMPARE(host.calls().size(), 1);
        const NotifyCall call = host.calls().first();
        QCOMPARE(call.appName, QStringLiteral("Kivo Desktop"));
        QCOMPARE(call.summary, QStringLiteral("Kivo - Hata"));
        // Without markup support the text goes as it is.
        QCOMPARE(call.body, QStringLiteral("Baglanti <b>koptu</b> & bitti"));
        QCOMPARE(call.hints.value(QStringLiteral("x-kivo-id")).toString(),
                 QStringLiteral("6f1c1c8e-52b7-4c1f-9f3e-7b0c1d2e3f40"));
        QVERIFY(!call.hints.contains(QStringLiteral("suppress-sound")));
        QCOMPARE(call.expireTimeout, -1);
    }

    // With "body-markup" offered, "<", ">" and "&" in the body arrive as entities. The result of
    // show is not checked; only what reaches the service counts.
    void markupServerGetsEscapedBody() {
        ServiceHost host({QStringLiteral("body"), QStringLiteral("body-markup")});
        QVERIFY(host.registered());
        auto notifier = kivo::platform::createDesktopNotifier();
        QVERIFY(notifier->setup(QStringLiteral("Kivo Desktop")));
        notifier->show(
            notification(QStringLiteral("Kivo - Bilgi"), QStringLiteral("<i>a</i> & b")));
        QTRY_COMPARE(host.calls().size(), 1);
        QCOMPARE(host.calls().first().body, QStringLiteral("&lt;i&gt;a&lt;/i&gt; &amp; b"));
    }
};

QTEST_GUILESS_MAIN(TstNotifierLinux)
#include "tst_notifier_linux.moc"
