/*
 * Checks that an exception thrown from a widget's event handler, under KivoApplication, is caught
 * and turned into a client log record. The record is sent to the devserver of a ServerProfile. The
 * failing event is reported as unhandled and later events still arrive. main creates a
 * KivoApplication rather than using QTEST_MAIN, so events pass through that application.
 */
#include "DevServer.h"
#include "core/AccessToken.h"
#include "core/ClientLogger.h"
#include "core/Preferences.h"
#include "testsupport/ServerProfile.h"
#include "ui/KivoApplication.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <stdexcept>

namespace {

// An event of type User throws; User + 1 is counted and accepted, to show delivery still works
// after the throw.
class ThrowingWidget : public QWidget {
public:
    int handled = 0;

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User) {
            throw std::runtime_error("handler failed");
        }
        if (event->type() == QEvent::User + 1) {
            ++handled;
            return true;
        }
        return QWidget::event(event);
    }
};

} // namespace

class TstKivoApplication : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void exceptionInEventHandlerBecomesRecord() {
        kivo::test::ServerProfile profile;
        QVERIFY(profile.ok());
        QSignalSpy received(profile.server.get(), &kivo::devserver::DevServer::clientLogReceived);

        ThrowingWidget widget;
        QEvent failing(QEvent::User);
        // The exception does not escape sendEvent; the failing event is reported as not handled.
        QCOMPARE(QCoreApplication::sendEvent(&widget, &failing), false);
        // The application goes on delivering events.
        QEvent next(static_cast<QEvent::Type>(QEvent::User + 1));
        QCOMPARE(QCoreApplication::sendEvent(&widget, &next), true);
        QCOMPARE(widget.handled, 1);

        // The record reaches the devserver asynchronously, within 5 s.
        QVERIFY(received.wait(5000));
        const QJsonObject record = profile.server->clientLogs().value(0);
        QCOMPARE(record.value(QStringLiteral("message")).toString(),
                 QStringLiteral("handler failed"));
        const QJsonObject context =
            QJsonDocument::fromJson(record.value(QStringLiteral("contextJson")).toString().toUtf8())
                .object();
        QCOMPARE(context.value(QStringLiteral("library")).toString(), QStringLiteral("QtWidgets"));
        QCOMPARE(context.value(QStringLiteral("toolkitError")), QJsonValue(true));
        // Waiting until no upload is in flight keeps the profile's server alive until the upload
        // ends.
        QTRY_COMPARE(kivo::clientLogUploadsInFlight(), 0);
    }
};

// The test object runs inside the KivoApplication created here.
int main(int argc, char** argv) {
    kivo::KivoApplication app(argc, argv);
    TstKivoApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_kivoapplication.moc"
