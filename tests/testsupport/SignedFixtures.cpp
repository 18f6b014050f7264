/*
 * Builds every fixture in the constructor, inside a temporary folder. Each external tool runs
 * through run(), which stores the tool's output in m_error when it fails. The && chain stops at
 * the first failing step, so later files are missing and error() describes that step. One unsigned
 * program is compiled, two CAs each issue a leaf, and copies of that program are signed by each
 * leaf and by a self-signed certificate. Finally, one byte of signed.exe is flipped.
 */
#include "SignedFixtures.h"

#include <QFile>
#include <QProcess>
#include <QtEndian>

namespace kivo::test {

namespace {

// The [req] section with an empty [dn] lets -subj supply every name without prompting. [ca]
// describes an issuing CA, and [leaf] describes a code-signing end certificate whose key
// identifiers tie it to its issuer.
constexpr char kExtensions[] = "[req]\n"
                               "distinguished_name = dn\n"
                               "[dn]\n"
                               "[ca]\n"
                               "basicConstraints = critical,CA:TRUE\n"
                               "keyUsage = critical,keyCertSign,cRLSign\n"
                               "subjectKeyIdentifier = hash\n"
                               "[leaf]\n"
                               "basicConstraints = critical,CA:FALSE\n"
                               "keyUsage = critical,digitalSignature\n"
                               "extendedKeyUsage = codeSigning\n"
                               "subjectKeyIdentifier = hash\n"
                               "authorityKeyIdentifier = keyid\n";

// True only when the file opened and every byte of `data` was written.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

SignedFixtures::SignedFixtures() {
    // The order matters: x509.cnf must exist before any openssl step, hello.exe before any
    // signing, each CA before its leaf, and signed.exe before tamper.
    const bool ok =
        writeFile(path(QStringLiteral("hello.c")), "int main(void) { return 7; }\n") &&
        writeFile(path(QStringLiteral("x509.cnf")), kExtensions) &&
        run(QStringLiteral("x86_64-w64-mingw32-gcc"),
            {QStringLiteral("-O1"), QStringLiteral("-s"), QStringLiteral("-o"), unsignedExe(),
             path(QStringLiteral("hello.c"))}) &&
        makeCa(QStringLiteral("ca"), QStringLiteral("/CN=Kivo Test Root")) &&
        makeCa(QStringLiteral("otherca"), QStringLiteral("/CN=Someone Else Root")) &&
        makeLeaf(QStringLiteral("leaf"), QStringLiteral("ca")) &&
        makeLeaf(QStringLiteral("otherleaf"), QStringLiteral("otherca")) &&
        sign(QStringLiteral("leaf"), signedExe()) &&
        sign(QStringLiteral("otherleaf"), otherCaExe()) &&
        // A leaf that signs itself: code signing, but no chain to the anchor.
        run(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
             QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
             QStringLiteral("-keyout"), path(QStringLiteral("self.key")), QStringLiteral("-out"),
             path(QStringLiteral("self.pem")), QStringLiteral("-days"), QStringLiteral("30"),
             QStringLiteral("-subj"), QStringLiteral("/CN=Kivo Test Root"),
             QStringLiteral("-config"), path(QStringLiteral("x509.cnf")),
             QStringLiteral("-extensions"), QStringLiteral("leaf")}) &&
        sign(QStringLiteral("self"), selfSignedExe()) && tamper(signedExe(), tamperedExe());
    // writeFile failures set no message of their own, so this is the fallback text; failures from
    // run and tamper keep their specific messages.
    if (!ok && m_error.isEmpty()) {
        m_error = QStringLiteral("fixture files could not be written");
    }
}

// A missing or unreadable file gives an empty array.
QByteArray SignedFixtures::read(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool SignedFixtures::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    // The channels are merged so that readAll() captures both stdout and stderr for the error
    // text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A step fails when it runs longer than 60 s, crashes, or exits nonzero. When the program
    // could not start, errorString() supplies the reason.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = program + QStringLiteral(" failed: ") +
                  QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

// Writes a self-signed CA certificate, valid for 30 days, to <name>.pem, and its unencrypted
// (-nodes) RSA key to <name>.key.
bool SignedFixtures::makeCa(const QString& name, const QString& subject) {
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                QStringLiteral("-out"), path(name + QStringLiteral(".pem")),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"), subject,
                QStringLiteral("-config"), path(QStringLiteral("x509.cnf")),
                QStringLiteral("-extensions"), QStringLiteral("ca")});
}

// First creates a key and a request with a fixed publisher subject, then has the CA named by `ca`
// issue it with the leaf extensions. Both leaves share that subject and serial 7, so only their
// issuers tell them apart.
bool SignedFixtures::makeLeaf(const QString& name, const QString& ca) {
    return run(QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                path(name + QStringLiteral(".key")), QStringLiteral("-out"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                QStringLiteral("/CN=Kivo Test Publisher")}) &&
           run(QStringLiteral("openssl"),
               {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                path(name + QStringLiteral(".csr")), QStringLiteral("-CA"),
                path(ca + QStringLiteral(".pem")), QStringLiteral("-CAkey"),
                path(ca + QStringLiteral(".key")), QStringLiteral("-set_serial"),
                QStringLiteral("7"), QStringLiteral("-out"), path(name + QStringLiteral(".pem")),
                QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-extfile"),
                path(QStringLiteral("x509.cnf")), QStringLiteral("-extensions"),
                QStringLiteral("leaf")});
}

// The input is always the unsigned program, so every signed output wraps identical code and
// differs only in its signature.
bool SignedFixtures::sign(const QString& cert, const QString& out) {
    return run(QStringLiteral("osslsigncode"),
               {QStringLiteral("sign"), QStringLiteral("-certs"),
                path(cert + QStringLiteral(".pem")), QStringLiteral("-key"),
                path(cert + QStringLiteral(".key")), QStringLiteral("-n"), QStringLiteral("Kivo"),
                QStringLiteral("-in"), unsignedExe(), QStringLiteral("-out"), out});
}

bool SignedFixtures::tamper(const QString& in, const QString& out) {
    QByteArray pe = read(in);
    // PE fields are little-endian.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(pe.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(pe.constData() + at); };
    // A file shorter than the DOS header cannot hold the header offset stored at 0x3C.
    if (pe.size() < 0x40) {
        m_error = QStringLiteral("not a PE file");
        return false;
    }
    // The PE/COFF e_lfanew field: the file offset of the "PE\0\0" signature.
    const qsizetype header = u32(0x3C);
    // Skips the 4-byte signature and the 20-byte COFF header, then the optional header, whose size
    // sits at COFF offset 16 (header + 20). For example, a header at 0x80 with a 240-byte optional
    // header puts the first section header at 0x188.
    const qsizetype firstSection = header + 24 + u16(header + 20);
    // SizeOfRawData sits at offset 16 and PointerToRawData at offset 20 of the section header.
    const qsizetype rawSize = u32(firstSection + 16);
    const qsizetype rawStart = u32(firstSection + 20);
    // The middle of the first section's raw data; for example, start 0x400 and size 0x200 give
    // 0x500.
    const qsizetype at = rawStart + rawSize / 2;
    if (at >= pe.size()) {
        m_error = QStringLiteral("no section data");
        return false;
    }
    // XOR with a nonzero mask always changes the byte, and every other byte, including the
    // signature, stays as written.
    pe[at] = char(pe.at(at) ^ 0x55);
    return writeFile(out, pe);
}

} // namespace kivo::test
