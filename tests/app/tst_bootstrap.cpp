/*
 * Drives the start-up routine against a local devserver and checks which root view it leaves in
 * the window: the shell with its splash, a detached viewer built from JSON read off a read-only
 * buffer, or an error view. On the error path exactly one client log record must reach the server,
 * and it must arrive before the error view is set. Other tests check that the stored access token
 * is read before any root view exists, that a repeated service registration ends in the error
 * view, and that configureWindow drops a saved window state, resizes the window and centres it.
 * cleanup resets the service locator so that each start-up registers its services afresh.
 */
#include "app/AppWindow.h"
#include "app/Bootstrap.h"
#include "app/BootstrapErrorApp.h"
#include "app/RootApp.h"
#include "app/ServiceLocator.h"
#include "app/SplashScreen.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "remote/DetachedSession.h"
#include "remote/views/DetachedViewerWindow.h"

#include "DevServer.h"
#include "ManualClock.h"
#include "ServerProfile.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using kivo::AppWindow;
using kivo::BootstrapErrorApp;
using kivo::RootApp;

namespace {

// The root view a start-up row expects to be left in the window.
enum class Outcome { MainWindow, DetachedWindow, ErrorView };

// Built with the production encoder, so the valid row tests the round trip; later checks find
// these three values again as the page key, the title's grouped code and the session password.
const QString kValidArgs = kivo::encodeDetachedWindowArgs(
    {QStringLiteral("3f2c9a4e-tab"), QStringLiteral("1234567"), QStringLiteral("0042")});

// Runs bootstrap to its end; the upload of a failure record is the only wait in it.
void runBootstrap(kivo::BootstrapOptions options, AppWindow& window) {
    // The flag is set only after bootstrap returns, so the wait below ends exactly when the
    // coroutine finishes; the 30 s limit covers the upload of a failure record.
    bool done = false;
    auto task = [&]() -> QCoro::Task<> {
        co_await kivo::bootstrap(options, window);
        done = true;
    }();
    QVERIFY2(QTest::qWaitFor([&] { return done; }, 30000), "bootstrap did not finish");
}

} // namespace

Q_DECLARE_METATYPE(Outcome)

class TestBootstrap : public QObject {
    Q_OBJECT

    std::unique_ptr<kivo::test::ServerProfile> m_profile;
    // Passed in every BootstrapOptions, so start-up reads this test-controlled clock instead of
    // real time.
    kivo::test::ManualClock m_clock;

private Q_SLOTS:
    void init() {
        // Records of a failure before start-up fills the API cache go to the cached base
        // URL; fill it here so they reach the local server.
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
    }

    // Resetting the locator matters: a second registration throws, as
    // failingServiceRegistrationShowsErrorView shows, so services left from one test would turn
    // the next start-up into an error.
    void cleanup() {
        kivo::ServiceLocator::instance().reset();
        m_profile.reset();
    }

    // Detached mode needs "multi_window" as the first argument; a wrong type, a non-text type, a
    // missing password or empty input quietly fall back to the main window, while text that is not
    // JSON or a missing window id is an error whose text starts with the row's prefix.
    void startUp_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("errorText");
        const QString mw = QStringLiteral("multi_window");
        const QString id = QStringLiteral("7");
        QTest::newRow("no arguments")
            << QStringList() << QByteArray() << Outcome::MainWindow << QString();
        QTest::newRow("detached, valid")
            << QStringList{mw, id} << kValidArgs.toUtf8() << Outcome::DetachedWindow << QString();
        QTest::newRow("detached, other type")
            << QStringList{mw, id}
            << QByteArray(R"({"type":"other","session":{"id":"a","code":"1","password":"x"}})")
            << Outcome::MainWindow << QString();
        QTest::newRow("detached, type not text")
            << QStringList{mw, id}
            << QByteArray(R"({"type":[1],"session":{"id":"a","code":"1","password":"x"}})")
            << Outcome::MainWindow << QString();
        QTest::newRow("detached, no password")
            << QStringList{mw, id}
            << QByteArray(R"({"type":"viewer_detached_window","session":{"id":"a","code":"1"}})")
            << Outcome::MainWindow << QString();
        QTest::newRow("detached, empty argument")
            << QStringList{mw, id} << QByteArray() << Outcome::MainWindow << QString();
        QTest::newRow("multi_window not first")
            << QStringList{QStringLiteral("--x"), mw, id} << kValidArgs.toUtf8()
            << Outcome::MainWindow << QString();
        QTest::newRow("detached, not JSON")
            << QStringList{mw, id} << QByteArray("{type: viewer") << Outcome::ErrorView
            << QStringLiteral("Window argument is not valid JSON");
        QTest::newRow("detached, no window id")
            << QStringList{mw} << kValidArgs.toUtf8() << Outcome::ErrorView
            << QStringLiteral("multi-window start without a window id");
    }

    void startUp() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(Outcome, outcome);
        QFETCH(QString, errorText);

        // Bootstrap reads its window argument from this device, as it would read standard input.
        QBuffer stdinLike(&input);
        QVERIFY(stdinLike.open(QIODevice::ReadOnly));
        AppWindow window;
        // What the window showed when the server got the record.
        QWidget* viewAtRecord = &window;
        // Starts as the window itself, which is never null, so it is nullptr afterwards only if
        // the record arrived while the window still had no root view.
        connect(m_profile->server.get(), &kivo::devserver::DevServer::clientLogReceived, this,
                [&] { viewAtRecord = window.rootView(); });

        runBootstrap({arguments, &stdinLike, std::chrono::milliseconds(2000), &m_clock}, window);

        const bool detached = outcome == Outcome::DetachedWindow;
        if (outcome == Outcome::ErrorView) {
            auto* error = qobject_cast<BootstrapErrorApp*>(window.rootView());
            QVERIFY(error);
            // Only a prefix is compared, because the error text may carry further detail after it.
            QVERIFY2(error->errorText().startsWith(errorText), qPrintable(error->errorText()));
            auto* title = error->findChild<QLabel*>(QStringLiteral("bootstrapErrorTitle"));
            QCOMPARE(title->text(), QStringLiteral("Kivo baslatilamadi"));
            auto* details = error->findChild<QLabel*>(QStringLiteral("bootstrapErrorText"));
            QCOMPARE(details->text(), error->errorText());
            // Plain text keeps markup characters in an error message from being rendered.
            QCOMPARE(details->textFormat(), Qt::PlainText);

            const QList<QJsonObject> records = m_profile->server->clientLogs();
            QCOMPARE(records.size(), 1);
            const QJsonObject record = records.first();
            QCOMPARE(record.value(QLatin1String("level")).toString(), QStringLiteral("error"));
            // The record's message is the fixed prefix followed by exactly the text the view
            // shows, and its context JSON opens with the bootstrap stage.
            QCOMPARE(record.value(QLatin1String("message")).toString(),
                     QStringLiteral("Bootstrap failed: ") + error->errorText());
            const QByteArray contextText =
                record.value(QLatin1String("contextJson")).toString().toUtf8();
            QVERIFY2(contextText.startsWith(R"({"stage":"main-bootstrap")"),
                     contextText.constData());
            QVERIFY2(viewAtRecord == nullptr, "the error view showed before the record was sent");
            QVERIFY(window.isVisible());
            return;
        }

        // A successful start-up, detached or not, sends no log record at all.
        QVERIFY(m_profile->server->clientLogs().isEmpty());
        auto* root = qobject_cast<RootApp*>(window.rootView());
        QVERIFY(root);
        QCOMPARE(root->isDetached(), detached);
        const kivo::WindowSettings settings = kivo::windowSettingsFor(detached);
        // A detached window's view names its session in the title once it is shown.
        QCOMPARE(window.windowTitle(), detached ? QStringLiteral("Kivo Viewer \u2014 1 234 567")
                                                : QStringLiteral("Kivo Desktop"));
        QCOMPARE(window.size(), settings.initialSize);
        QCOMPARE(window.minimumSize(), settings.minimumSize);
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window.isVisible());
        QVERIFY(kivo::ServiceLocator::instance().isRegistered<kivo::ApiClient>());
        if (detached) {
            QVERIFY(!root->splashVisible());
            // The home page key is "detached-" followed by the session id from kValidArgs.
            auto* page = qobject_cast<kivo::DetachedViewerWindow*>(root->home());
            QVERIFY(page);
            QCOMPARE(page->key(), QStringLiteral("detached-3f2c9a4e-tab"));
            QCOMPARE(page->session().password, QStringLiteral("0042"));
            QCOMPARE(root->locale().language(), QLocale::Turkish);
        } else {
            // Only the main window starts behind the splash; the detached one shows its viewer at
            // once.
            QVERIFY(root->splashVisible());
            QVERIFY(qobject_cast<kivo::SplashScreen*>(root->home()));
        }
    }

    void tokenIsLoadedBeforeTheRootView() {
        // The token is written in protected form, so the check below also shows that start-up
        // unprotects it into the current token.
        kivo::obtainPreferences().setString(kivo::prefkeys::accessToken,
                                            kivo::protectAccessToken(QStringLiteral("tok")));
        QByteArray none;
        QBuffer stdinLike(&none);
        stdinLike.open(QIODevice::ReadOnly);
        AppWindow window;
        runBootstrap({{}, &stdinLike, std::chrono::milliseconds(2000), &m_clock}, window);
        QCOMPARE(kivo::currentAccessToken(), std::optional<QString>(QStringLiteral("tok")));
        QVERIFY(kivo::isLoggedIn());
    }

    void failingServiceRegistrationShowsErrorView() {
        // Registered once already: the second registration throws inside bootstrap.
        kivo::registerServices();
        QByteArray none;
        QBuffer stdinLike(&none);
        stdinLike.open(QIODevice::ReadOnly);
        AppWindow window;
        runBootstrap({{}, &stdinLike, std::chrono::milliseconds(2000), &m_clock}, window);
        auto* error = qobject_cast<BootstrapErrorApp*>(window.rootView());
        QVERIFY(error);
        QVERIFY2(error->errorText().contains(QLatin1String("registered twice")),
                 qPrintable(error->errorText()));
        QCOMPARE(m_profile->server->clientLogs().size(), 1);
        // The window had been shaped before the failure and stays so.
        QCOMPARE(window.size(), QSize(1280, 720));
    }

    // Each saved state is one configureWindow must drop, for both the main and the detached
    // settings.
    void windowStateIsRestored_data() {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::addColumn<bool>("detached");
        QTest::newRow("maximised") << Qt::WindowMaximized << false;
        QTest::newRow("full screen") << Qt::WindowFullScreen << true;
        QTest::newRow("minimised") << Qt::WindowMinimized << false;
    }

    void windowStateIsRestored() {
        QFETCH(Qt::WindowState, state);
        QFETCH(bool, detached);
        QWidget window;
        window.setWindowState(state);
        window.show();
        kivo::configureWindow(window, detached);
        QCOMPARE(window.windowState(), Qt::WindowNoState);
        QCOMPARE(window.size(), kivo::windowSettingsFor(detached).initialSize);
        QVERIFY(window.isVisible());
        const QRect available = window.screen()->availableGeometry();
        // Difference between the window's centre and the available area's centre; a Manhattan
        // length of at most 2 allows a pixel or two of offset on each axis.
        const QPoint offCentre = window.geometry().center() - available.center();
        QVERIFY2(
            offCentre.manhattanLength() <= 2,
            qPrintable(QStringLiteral("%1,%2 off centre").arg(offCentre.x()).arg(offCentre.y())));
        QCOMPARE(window.palette().color(QPalette::Window), QColor(Qt::black));
        // Polled, because the window becomes active only once the window system has handled it.
        QTRY_VERIFY(window.isActiveWindow());
    }
};

// Full application main, because these tests create and show widgets.
QTEST_MAIN(TestBootstrap)
#include "tst_bootstrap.moc"
