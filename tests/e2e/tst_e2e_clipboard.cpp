// Clipboard text between two processes on two X displays, as two machines would have it:
// the host runs here on the test's display, the viewer in e2e_viewer on a second Xvfb.
// On each display e2e_clipboard_app plays the user's other application: it copies a text
// (owns the CLIPBOARD selection), pastes (reads it), and tells when someone else took the
// selection, which is what the product does each time it writes received text.

#include "E2eSupport.h"

#include <QTest>

using namespace kivo;
using namespace kivo::e2e;
using namespace std::chrono_literals;

namespace {

constexpr int kLong = 30000;

// An Xvfb of its own: the viewer's machine.
class SecondDisplay {
public:
    SecondDisplay() {
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x720x24")});
        if (m_server.waitForStarted(10000) && m_server.waitForReadyRead(20000)) {
            m_name = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
        }
    }
    ~SecondDisplay() {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    // ":<n>", empty when Xvfb did not start.
    const QString& name() const { return m_name; }
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        return environment;
    }

private:
    QProcess m_server;
    QString m_name;
};

// The other application on one display.
class ClipboardApp {
public:
    explicit ClipboardApp(const QProcessEnvironment& environment) {
        m_process.start(QStringLiteral(KIVO_E2E_CLIPBOARD_APP_PATH), {}, environment);
        m_ready = !m_process.awaitLine({QStringLiteral("READY")}).isEmpty();
    }
    bool ready() const { return m_ready; }
    // Copies `text`: true once this application owns the selection.
    bool copy(const QString& text) {
        m_process.say("own " + text.toUtf8().toHex());
        return m_process.awaitLine({QStringLiteral("OWNED"), QStringLiteral("NOT-OWNED")}) ==
               QLatin1String("OWNED");
    }
    // Pastes: the text the selection's owner gives, none without an owner or text.
    std::optional<QString> paste() {
        m_process.say("read");
        const QString line = m_process.awaitLine({QStringLiteral("TEXT "), QStringLiteral("NONE")});
        if (!line.startsWith(QLatin1String("TEXT "))) {
            return std::nullopt;
        }
        return QString::fromUtf8(QByteArray::fromHex(line.mid(5).toLatin1()));
    }
    // How often this application handed its text out, and how often another took the
    // selection (a write of received text).
    qsizetype served() { return m_process.count(QStringLiteral("SERVED")); }
    qsizetype taken() { return m_process.count(QStringLiteral("TAKEN")); }

private:
    LineProcess m_process;
    bool m_ready = false;
};

} // namespace

class TestE2eClipboard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void bothWaysWithoutEcho();
    void nothingCrossesWhenDisabled();

private:
    // Opens the host's session here and joins it from e2e_viewer on the second display.
    bool join(HostSide& host, LineProcess& viewer, const QString& mode);

    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<SecondDisplay> m_display;
};

void TestE2eClipboard::initTestCase() {
    m_server = std::make_unique<LocalServer>();
    m_display = std::make_unique<SecondDisplay>();
    QVERIFY2(!m_display->name().isEmpty(), "the second Xvfb did not start");
}

void TestE2eClipboard::cleanupTestCase() {
    m_display.reset();
    m_server.reset();
}

bool TestE2eClipboard::join(HostSide& host, LineProcess& viewer, const QString& mode) {
    if (!joinFromViewerProcess(host, viewer, QStringLiteral(KIVO_E2E_VIEWER_PATH),
                               m_server->baseUrl(), {QStringLiteral("--clipboard"), mode},
                               m_display->environment())) {
        return false;
    }
    // The mode the viewer's settings carry has reached the host.
    return QTest::qWaitFor(
        [&] {
            rtc::DataChannel* channel = host.controller().clipboardChannel();
            return channel && channel->isOpen() && host.controller().clipboardSyncMode() == mode;
        },
        kLong);
}

void TestE2eClipboard::bothWaysWithoutEcho() {
    ClipboardApp hostApp(QProcessEnvironment::systemEnvironment());
    ClipboardApp viewerApp(m_display->environment());
    QVERIFY(hostApp.ready() && viewerApp.ready());
    HostSide host;
    LineProcess viewer;
    QVERIFY(join(host, viewer, QStringLiteral("bidirectional")));
    QStringList atHost;
    QObject::connect(host.controller().clipboardChannel(), &rtc::DataChannel::textReceived,
                     &host.controller(), [&atHost](const QString& text) { atHost.append(text); });

    // Copied on the host's display with blanks around it: the viewer's display has it
    // trimmed.
    QVERIFY(hostApp.copy(QStringLiteral("  Merhaba, dunya  ")));
    QTRY_COMPARE_WITH_TIMEOUT(viewerApp.taken(), 1, kLong);
    QCOMPARE(viewerApp.paste(), QStringLiteral("Merhaba, dunya"));

    // The viewer reads the text it wrote again (the user copies it once more) and does not
    // send it back: the next text it sends is the first the host gets.
    QVERIFY(viewerApp.copy(QStringLiteral("Merhaba, dunya")));
    const qsizetype servedBefore = viewerApp.served();
    QTRY_VERIFY_WITH_TIMEOUT(viewerApp.served() > servedBefore, kLong);
    QVERIFY(viewerApp.copy(QStringLiteral("Gorusuruz")));
    QTRY_COMPARE_WITH_TIMEOUT(hostApp.taken(), 1, kLong);
    QCOMPARE(hostApp.paste(), QStringLiteral("Gorusuruz"));
    QCOMPARE(atHost, QStringList{R"({"type":"clipboard-sync","text":"Gorusuruz"})"});

    // A text over the channel's largest message is not delivered; the next one is.
    const QString huge(300000, QLatin1Char('x'));
    QVERIFY(hostApp.copy(huge));
    QTRY_COMPARE_WITH_TIMEOUT(host.controller().clipboardSync().lastSentClipboard(), huge, kLong);
    QVERIFY(hostApp.copy(QStringLiteral("Kucuk metin")));
    QTRY_COMPARE_WITH_TIMEOUT(viewerApp.taken(), 2, kLong);
    QCOMPARE(viewerApp.paste(), QStringLiteral("Kucuk metin"));
    QVERIFY(host.controller().peerConnected());
}

void TestE2eClipboard::nothingCrossesWhenDisabled() {
    ClipboardApp hostApp(QProcessEnvironment::systemEnvironment());
    ClipboardApp viewerApp(m_display->environment());
    QVERIFY(hostApp.ready() && viewerApp.ready());
    // Both copied before the join: the host polls before it learns the viewer's mode.
    QVERIFY(hostApp.copy(QStringLiteral("host metni")));
    QVERIFY(viewerApp.copy(QStringLiteral("viewer metni")));
    HostSide host;
    LineProcess viewer;
    QVERIFY(join(host, viewer, QStringLiteral("disabled")));
    QStringList atHost;
    QObject::connect(host.controller().clipboardChannel(), &rtc::DataChannel::textReceived,
                     &host.controller(), [&atHost](const QString& text) { atHost.append(text); });
    QVERIFY(hostApp.copy(QStringLiteral("yeni host metni")));
    QVERIFY(viewerApp.copy(QStringLiteral("yeni viewer metni")));

    // Nothing happens, so there is nothing to wait for: four polls of each side pass.
    QTest::qWait(int(4 * ClipboardSync::kPollInterval.count()));
    QCOMPARE(atHost, QStringList());
    QCOMPARE(hostApp.taken(), 0);
    QCOMPARE(viewerApp.taken(), 0);
    QCOMPARE(hostApp.paste(), QStringLiteral("yeni host metni"));
    QCOMPARE(viewerApp.paste(), QStringLiteral("yeni viewer metni"));
}

QTEST_MAIN(TestE2eClipboard)
#include "tst_e2e_clipboard.moc"
