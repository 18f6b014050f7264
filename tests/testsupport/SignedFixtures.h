#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace kivo::test {

// Windows programs with real Authenticode signatures, made for one test run: a small PE
// from mingw-w64's gcc, a test CA and a code-signing leaf from openssl (no CRL or AIA
// addresses, so verification never goes to the network), signed with osslsigncode.
class SignedFixtures {
public:
    SignedFixtures();
    // Empty when every file was made; else what failed.
    const QString& error() const { return m_error; }

    QString caFile() const { return path(QStringLiteral("ca.pem")); }
    QString signedExe() const { return path(QStringLiteral("signed.exe")); }
    QString unsignedExe() const { return path(QStringLiteral("hello.exe")); }
    // One byte of the code section changed after signing (the checksum and the signature
    // table lie outside the hash, so only the digest check can tell).
    QString tamperedExe() const { return path(QStringLiteral("tampered.exe")); }
    QString otherCaExe() const { return path(QStringLiteral("other.exe")); }
    QString selfSignedExe() const { return path(QStringLiteral("self.exe")); }

    static QByteArray read(const QString& file);

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    bool run(const QString& program, const QStringList& arguments);
    bool makeCa(const QString& name, const QString& subject);
    bool makeLeaf(const QString& name, const QString& ca);
    bool sign(const QString& cert, const QString& out);
    bool tamper(const QString& in, const QString& out);

    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace kivo::test
