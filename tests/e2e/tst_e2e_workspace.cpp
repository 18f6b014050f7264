// The viewer's workspace on the real engine and relay: tabs against one host in this
// process and a second host in e2e_host, each tab a session of its own.

#include "E2eSupport.h"

#include "DevServer.h"
#include "TempProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "rtc/gst/GstSupport.h"
#include "ui/Navigator.h"

#include <QProcess>
#include <QTest>

using namespace kivo;
using namespace kivo::e2e;

namespace {

constexpr int kLong = 20000;

// The second host, in a process of its own; its lines as they come.
class HostProcess {
public:
    explicit HostProcess(const QString& baseUrl) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // A host that dies leaves its tab waiting for frames until a time-out: say so when
        // it happens, so the log shows the cause rather than only the wait that ran out.
        QObject::connect(&m_process, &QProcess::finished, &m_process,
                         [this](int exitCode, QProcess::ExitStatus status) {
                             if (!m_quitting) {
                                 qWarning().noquote()
                                     << "e2e_host ended before the test let it go:"
                                     << (status == QProcess::CrashExit ? "crashed" : "exit code")
                                     << exitCode;
                             }
                         });
        m_process.start(QStringLiteral(KIVO_E2E_HOST_PATH), {baseUrl});
    }
    ~HostProcess() {
        m_quitting = true;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QStringList lines() {
        while (m_process.canReadLine()) {
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
        }
        return m_lines;
    }
    QString lastStatus() {
        const QStringList all = lines();
        for (auto it = all.crbegin(); it != all.crend(); ++it) {
            if (it->startsWith(QLatin1String("STATUS "))) {
                return it->mid(7);
            }
        }
        return {};
    }
    // The code and password once the session is open.
    QStringList session() {
        for (const QString& line : lines()) {
            if (line.startsWith(QLatin1String("SESSION "))) {
                return line.split(QLatin1Char(' ')).mid(1);
            }
        }
        return {};
    }

private:
    QProcess m_process;
    QStringList m_lines;
    bool m_quitting = false;
};

const QString kSharing = QStringLiteral("Baglanti kuruldu, ekran paylasiliyor.");

} // namespace

class TestE2eWorkspace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        m_profile = std::make_unique<test::TempProfile>();
        m_server = std::make_unique<devserver::DevServer>();
        QVERIFY(m_server->listen() != 0);
        ensurePreferencesCache();
        obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), m_server->baseUrl());
        loopbackEngine();
    }
    void cleanupTestCase() {
        m_server.reset();
        m_profile.reset();
    }

    void tabsOnTwoHostsRunSideBySide() {
        HostSide host1;
        host1.openSession();
        HostProcess host2(m_server->baseUrl());
        QTRY_COMPARE_WITH_TIMEOUT(host2.session().size(), 2, kLong);
        const QStringList second = host2.session();

        WorkspaceSide w;
        const QString a = w.open(host1.code(), host1.password());
        QTRY_VERIFY_WITH_TIMEOUT(w.controller(a).showing(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(host1.controller().peerConnected(), kLong);
        const QString b = w.open(second.at(0), second.at(1));
        QTRY_VERIFY_WITH_TIMEOUT(w.controller(b).showing(), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(host2.lastStatus(), kSharing, kLong);

        // Each keeps receiving while the other is shown.
        QCOMPARE(w.page->currentView(), w.page->view(b));
        if (const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR"); !dir.isEmpty()) {
            // A still screen sends no frames: the picture is live once frames flow.
            QVERIFY(w.keepsReceiving(b));
            w.navigator->grab().save(dir + QStringLiteral("/workspace-two-live-tabs.png"));
        }
        QVERIFY(w.keepsReceiving(a, host1.controller().peerConnection()));
        w.select(a);
        QCOMPARE(w.page->currentView(), w.page->view(a));
        QVERIFY(w.keepsReceiving(b));

        // Closing A ends host 1's share; B goes on.
        w.page->state().closeTab(a);
        QTRY_VERIFY_WITH_TIMEOUT(!host1.controller().peerConnected(), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(host1.controller().statusText(),
                                  HostSessionController::idleStatusText(), kLong);
        QVERIFY(w.keepsReceiving(b));

        // Host 1 shares again; a new tab connects to it and is closed.
        host1.openSession();
        const QString c = w.open(host1.code(), host1.password());
        QTRY_VERIFY_WITH_TIMEOUT(w.controller(c).showing(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(host1.controller().peerConnected(), kLong);
        w.page->state().closeTab(c);
        QTRY_COMPARE_WITH_TIMEOUT(host1.controller().statusText(),
                                  HostSessionController::idleStatusText(), kLong);
        QVERIFY(w.keepsReceiving(b));

        // Leaving the page ends B's session: host 2 is waiting again.
        w.leave();
        QTRY_COMPARE_WITH_TIMEOUT(host2.lastStatus(), HostSessionController::idleStatusText(),
                                  kLong);
        QVERIFY(host2.lines().contains(QStringLiteral("STATUS ") + kSharing));
    }

    void secondTabForTheSameCodeKeepsTheFirstTabsPicture() {
        HostSide host;
        host.openSession();
        WorkspaceSide w;
        const QString first = w.open(host.code(), host.password());
        QTRY_VERIFY_WITH_TIMEOUT(w.controller(first).showing(), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
        // The host refuses the second as busy; once it is closed, the first tab keeps its
        // picture and the host its share, also past the relay's grace period.
        const QString second = w.open(host.code(), host.password());
        QTRY_VERIFY_WITH_TIMEOUT(w.controller(second).error(), kLong);
        w.page->state().closeTab(second);
        QTest::qWait(3500);
        QVERIFY(w.keepsReceiving(first, host.controller().peerConnection()));
        QVERIFY(host.controller().peerConnected());
        QVERIFY(host.controller().sharing());
    }

    void tabClosedWhileWaitingForApprovalLeavesTheHostWaiting() {
        HostSide host;
        host.dialogs->holdRequests = true;
        host.openSession();
        WorkspaceSide w;
        const QString d = w.open(host.code(), host.password());
        QTRY_COMPARE_WITH_TIMEOUT(w.controller(d).statusText(),
                                  QStringLiteral("Host onayi bekleniyor..."), kLong);
        QTRY_COMPARE_WITH_TIMEOUT(host.dialogs->requestCount, 1, kLong);
        w.page->state().closeTab(d);
        // The host's dialog goes, and it waits with its session kept.
        QTRY_COMPARE_WITH_TIMEOUT(host.dialogs->shareDialogsDismissed, 1, kLong);
        QTest::qWait(3500); // past the relay's grace period
        QVERIFY(!host.controller().peerConnected());
        QVERIFY(!host.controller().sharing());
        QVERIFY(host.controller().code().has_value());
        // Neither the host nor the closed tab keeps a peer connection.
        QTRY_COMPARE_WITH_TIMEOUT(rtc::gst::livePipelineCount(), 0, kLong);
    }

private:
    std::unique_ptr<test::TempProfile> m_profile;
    std::unique_ptr<devserver::DevServer> m_server;
};

QTEST_MAIN(TestE2eWorkspace)
#include "tst_e2e_workspace.moc"
