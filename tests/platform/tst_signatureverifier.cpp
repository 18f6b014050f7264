/*
 * Runs the platform's signature verifier against prepared executables and compares each boolean
 * result. The fixtures are built once, and their CA file is installed as the only trust anchor for
 * the run. The cases cover a good signature, unsigned, tampered, foreign-CA, self-signed
 * look-alike and missing files, unusual paths, the system bundle with no test anchor, and an
 * unreachable tool on PATH.
 */
#include "platform/SignatureVerifier.h"
#include "testsupport/RunTask.h"
#include "testsupport/SignedFixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using kivo::platform::systemSignatureVerifier;
using kivo::test::runTask;
using kivo::test::SignedFixtures;

class TestSignatureVerifier : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedFixtures> m_fixtures;

    // Drives the asynchronous verification to completion on the spot and returns its result.
    bool verify(const QString& path) { return runTask(systemSignatureVerifier().verify(path)); }

private Q_SLOTS:
    void initTestCase() {
        m_fixtures = std::make_unique<SignedFixtures>();
        QVERIFY2(m_fixtures->error().isEmpty(), qPrintable(m_fixtures->error()));
        // The anchor stays set across all cases; the case that clears it puts it back afterwards.
        kivo::platform::setSignatureAnchorsForTesting(m_fixtures->caFile());
    }
    // An empty path clears the test anchor.
    void cleanupTestCase() { kivo::platform::setSignatureAnchorsForTesting(QString()); }

    void onlyASignatureChainingToTheAnchorVerifies_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("verified");
        QTest::newRow("signed") << m_fixtures->signedExe() << true;
        QTest::newRow("unsigned") << m_fixtures->unsignedExe() << false;
        QTest::newRow("tampered") << m_fixtures->tamperedExe() << false;
        QTest::newRow("another CA") << m_fixtures->otherCaExe() << false;
        // Sharing the anchor's name must not be enough; only a chain to the anchor itself counts.
        QTest::newRow("self-signed, same name as the anchor")
            << m_fixtures->selfSignedExe() << false;
        QTest::newRow("missing") << m_fixtures->signedExe() + QStringLiteral(".gone") << false;
    }
    void onlyASignatureChainingToTheAnchorVerifies() {
        QFETCH(QString, file);
        QFETCH(bool, verified);
        QCOMPARE(verify(file), verified);
    }

    // The folder and file names hold non-ASCII letters, spaces, a quote and a leading dash. An
    // empty file and a directory must both fail.
    void awkwardPaths() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Kullanıcı Ğüşiöç 'x'"));
        QVERIFY(QDir().mkpath(folder));
        const QString copy = folder + QStringLiteral("/kurulum dosyası.exe");
        QVERIFY(QFile::copy(m_fixtures->signedExe(), copy));
        QVERIFY(verify(copy));
        const QString dash = folder + QStringLiteral("/-in");
        QVERIFY(QFile::copy(m_fixtures->signedExe(), dash));
        QVERIFY(verify(dash));
        const QString empty = folder + QStringLiteral("/empty.exe");
        QFile file(empty);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!verify(empty));
        QVERIFY(!verify(folder));
    }

    void theSystemBundleDoesNotTrustTheTestCa() {
        // With no test anchor, the signed fixture must fail against the system's trust store. The
        // anchor is restored for the cases that follow.
        kivo::platform::setSignatureAnchorsForTesting(QString());
        QVERIFY(!verify(m_fixtures->signedExe()));
        kivo::platform::setSignatureAnchorsForTesting(m_fixtures->caFile());
    }

    void aMissingToolMeansNotVerified() {
        const QByteArray path = qgetenv("PATH");
        // PATH points at a directory that does not exist. It is restored before the check, so a
        // failing QVERIFY does not leave the process without its PATH.
        qputenv("PATH", QByteArray("/nonexistent"));
        const bool result = verify(m_fixtures->signedExe());
        qputenv("PATH", path);
        QVERIFY(!result);
    }
};

QTEST_GUILESS_MAIN(TestSignatureVerifier)
#include "tst_signatureverifier.moc"
