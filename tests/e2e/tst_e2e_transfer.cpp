// Files both ways over the real engine's "files" channel, through the devserver's relay.

#include "E2eSupport.h"

#include "DevServer.h"
#include "TempProfile.h"

#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace kivo;
using namespace kivo::e2e;

namespace {

constexpr int kLong = 30000;

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

QString writeRandom(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    file.write(bytes);
    return path;
}

} // namespace

class TestE2eTransfer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void filesBothWays();

private:
    std::unique_ptr<test::TempProfile> m_profile;
    std::unique_ptr<devserver::DevServer> m_server;
};

void TestE2eTransfer::initTestCase() {
    m_profile = std::make_unique<test::TempProfile>();
    m_server = std::make_unique<devserver::DevServer>();
    QVERIFY(m_server->listen() != 0);
    ensurePreferencesCache();
    obtainPreferences().setString(QLatin1StringView(prefkeys::apiBaseUrl), m_server->baseUrl());
    loopbackEngine();
}

void TestE2eTransfer::cleanupTestCase() {
    m_server.reset();
    m_profile.reset();
}

void TestE2eTransfer::filesBothWays() {
    QTemporaryDir dir;
    const QString hostIn = dir.filePath("host-in");
    const QString viewerIn = dir.filePath("viewer-in");
    HostSide host;
    host.dialogs->folder = hostIn;
    host.openSession();
    ConnectionSettings settings = defaultConnectionSettings();
    settings.autoAcceptFiles = true;
    ViewerSide viewer(host.code(), host.password(), false, settings);
    QTRY_VERIFY_WITH_TIMEOUT(host.controller().peerConnected(), kLong);
    QTRY_VERIFY_WITH_TIMEOUT(
        viewer.controller().filesChannel() && viewer.controller().filesChannel()->isOpen(), kLong);
    viewer.controller().fileTransfer().setDefaultFolder(
        [viewerIn] { return std::optional<QString>(viewerIn); });

    for (const qint64 size : {0LL, 14337LL, 5LL * 1024 * 1024}) {
        // Host to viewer through the picker; the viewer accepts on its own setting.
        const QString fromHost =
            writeRandom(dir.filePath(QStringLiteral("h%1.bin").arg(size)), size);
        host.dialogs->file = fromHost;
        host.controller().sendPickedFile();
        const QString atViewer = QDir(viewerIn).filePath(QFileInfo(fromHost).fileName());
        QTRY_COMPARE_WITH_TIMEOUT(sha256Of(atViewer), sha256Of(fromHost), kLong);
        QTRY_VERIFY_WITH_TIMEOUT(!host.controller().fileSendBusy(), kLong);

        // Viewer to host; the host's user is asked and picks a folder.
        const QString fromViewer =
            writeRandom(dir.filePath(QStringLiteral("v%1.bin").arg(size)), size);
        const FileSource source{fromViewer, QFileInfo(fromViewer).fileName(), size, {}};
        test::runTask(viewer.controller().fileTransfer().sendFileWithOffer(source),
                      std::chrono::milliseconds(kLong));
        const QString atHost = QDir(hostIn).filePath(QFileInfo(fromViewer).fileName());
        QTRY_COMPARE_WITH_TIMEOUT(sha256Of(atHost), sha256Of(fromViewer), kLong);
    }
    QCOMPARE(host.dialogs->offers.size(), 3);
    QVERIFY(QDir(hostIn).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(QDir(viewerIn).entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());
    QVERIFY(host.notifier->messages.contains("Gonderildi: h5242880.bin"));
}

QTEST_MAIN(TestE2eTransfer)
#include "tst_e2e_transfer.moc"
