// AES-256-GCM with a random per-user key kept in a file only the user can read. This is
// the Linux counterpart of the user-scoped protection Windows offers.
#include "platform/DataProtection.h"

#include "platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcProtect, "kivo.platform.protect")

namespace kivo::platform {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr char kFormatVersion = 1;

QString& keyDirOverride() {
    static QString dir;
    return dir;
}

QString keyDir() {
    if (!keyDirOverride().isEmpty()) {
        return keyDirOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Kivo/keys");
}

// A key others can read protects nothing. Our own file is tightened; one that belongs to
// someone else is not used at all (what it protected then counts as not unprotecting).
bool keyFileIsPrivate(const QString& path) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0) {
        return false;
    }
    if (st.st_uid != ::getuid()) {
        qCWarning(lcProtect) << "key file belongs to another user; not used:" << path;
        return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return true;
    }
    if (::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0) {
        qCWarning(lcProtect) << "key file is open to others and cannot be restricted:" << path;
        return false;
    }
    qCWarning(lcProtect).nospace() << "key file " << path << " was open to others (" << Qt::oct
                                   << (st.st_mode & 0777) << "); restricted to its owner";
    return true;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

class LinuxDataProtection final : public DataProtection {
public:
    std::optional<QByteArray> protect(const QByteArray& plain) override {
        const auto key = loadKey(true);
        if (!key) {
            return std::nullopt;
        }
        QByteArray nonce(kNonceBytes, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonceBytes) != 1) {
            return std::nullopt;
        }
        CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        QByteArray out(plain.size(), Qt::Uninitialized);
        int len = 0;
        int total = 0;
        if (!ctx ||
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->constData()),
                               reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
            EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(plain.constData()),
                              static_cast<int>(plain.size())) != 1) {
            return std::nullopt;
        }
        total = len;
        if (EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total,
                                &len) != 1) {
            return std::nullopt;
        }
        total += len;
        out.resize(total);
        QByteArray tag(kTagBytes, Qt::Uninitialized);
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) != 1) {
            return std::nullopt;
        }
        return QByteArray(1, kFormatVersion) + nonce + out + tag;
    }

    std::optional<QByteArray> unprotect(const QByteArray& sealed) override {
        if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed.at(0) != kFormatVersion) {
            return std::nullopt;
        }
        const auto key = loadKey(false);
        if (!key) {
            return std::nullopt;
        }
        const QByteArray nonce = sealed.mid(1, kNonceBytes);
        const QByteArray tag = sealed.right(kTagBytes);
        const QByteArray cipher =
            sealed.mid(1 + kNonceBytes, sealed.size() - 1 - kNonceBytes - kTagBytes);
        CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
        QByteArray out(cipher.size(), Qt::Uninitialized);
        int len = 0;
        if (!ctx ||
            EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                               reinterpret_cast<const unsigned char*>(key->constData()),
                               reinterpret_cast<const unsigned char*>(nonce.constData())) != 1 ||
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                              reinterpret_cast<const unsigned char*>(cipher.constData()),
                              static_cast<int>(cipher.size())) != 1) {
            return std::nullopt;
        }
        int total = len;
        QByteArray tagCopy = tag;
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tagCopy.data()) != 1 ||
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + total,
                                &len) != 1) {
            return std::nullopt; // wrong key or tampered data
        }
        total += len;
        out.resize(total);
        return out;
    }

private:
    std::optional<QByteArray> loadKey(bool create) {
        const QString path = keyDir() + QStringLiteral("/token.key");
        QFile file(path);
        if (file.exists() && !keyFileIsPrivate(path)) {
            return std::nullopt;
        }
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray key = file.readAll();
            if (key.size() == kKeyBytes) {
                return key;
            }
            qCWarning(lcProtect) << "key file has the wrong size:" << path;
            return std::nullopt;
        }
        if (!create) {
            return std::nullopt;
        }
        if (!makePrivateFolder(keyDir())) {
            return std::nullopt;
        }
        QByteArray key(kKeyBytes, Qt::Uninitialized);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
            return std::nullopt;
        }
        QSaveFile out(path);
        // Restrict before any key byte reaches the disk.
        if (!out.open(QIODevice::WriteOnly) ||
            !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            out.write(key) != kKeyBytes || !out.commit()) {
            qCWarning(lcProtect) << "cannot write the key file:" << path;
            return std::nullopt;
        }
        return key;
    }
};

} // namespace

DataProtection& systemDataProtection() {
    static LinuxDataProtection protection;
    return protection;
}

void setDataProtectionKeyDirForTesting(const QString& dir) {
    keyDirOverride() = dir;
}

} // namespace kivo::platform
