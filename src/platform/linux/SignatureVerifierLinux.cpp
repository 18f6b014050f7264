// Authenticode verification with osslsigncode against the system's CA bundle. Only the
// options Debian 12's osslsigncode 2.5 has are used; newer versions take them too.
#include "platform/SignatureVerifier.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <QCoroProcess>

#include <openssl/x509.h>

#include <chrono>

Q_LOGGING_CATEGORY(lcSignature, "kivo.platform.signature")

namespace kivo::platform {

namespace {

constexpr std::chrono::milliseconds kTimeLimit{60000};

QString& anchorsOverride() {
    static QString file;
    return file;
}

QString systemAnchors() {
    // OpenSSL's own default, which honours SSL_CERT_FILE like every other client here.
    const QByteArray fromEnv = qgetenv(X509_get_default_cert_file_env());
    if (!fromEnv.isEmpty()) {
        return QString::fromLocal8Bit(fromEnv);
    }
    return QString::fromLocal8Bit(X509_get_default_cert_file());
}

class OsslSignCodeVerifier final : public SignatureVerifier {
public:
    QCoro::Task<bool> verify(QString path) override {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("osslsigncode"));
        if (tool.isEmpty()) {
            qCWarning(lcSignature) << "[Signature] osslsigncode not found; not verified";
            co_return false;
        }
        if (!QFileInfo(path).isFile()) {
            co_return false;
        }
        const QString anchors = anchorsOverride().isEmpty() ? systemAnchors() : anchorsOverride();
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList arguments{QStringLiteral("verify"), QStringLiteral("-CAfile"), anchors,
                                    QStringLiteral("-in"), path};
        auto running = qCoro(process);
        const bool started = co_await running.start(tool, arguments);
        if (!started) {
            qCWarning(lcSignature) << "[Signature] osslsigncode did not start";
            co_return false;
        }
        const bool finished = co_await running.waitForFinished(kTimeLimit);
        if (!finished) {
            process.kill();
            process.waitForFinished(1000);
            qCWarning(lcSignature) << "[Signature] osslsigncode timed out; not verified";
            co_return false;
        }
        const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        if (!ok) {
            qCInfo(lcSignature).noquote() << "[Signature] not verified:"
                                          << QString::fromLocal8Bit(process.readAll()).right(400);
        }
        co_return ok;
    }
};

} // namespace

SignatureVerifier& systemSignatureVerifier() {
    static OsslSignCodeVerifier verifier;
    return verifier;
}

void setSignatureAnchorsForTesting(const QString& caFile) {
    anchorsOverride() = caFile;
}

} // namespace kivo::platform
