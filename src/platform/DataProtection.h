#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kivo::platform {

// Protects secrets for the current user at rest: CryptProtectData in the user's scope on
// Windows; AES-256-GCM with a per-user key file (mode 0600) on Linux.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // Empty optional when protection is not possible (no key can be made).
    virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
    // Empty optional when the data does not unprotect (corrupt, another user's key).
    virtual std::optional<QByteArray> unprotect(const QByteArray& sealed) = 0;
};

// The backend of this operating system.
DataProtection& systemDataProtection();
void setDataProtectionKeyDirForTesting(const QString& keyDir);

} // namespace kivo::platform
