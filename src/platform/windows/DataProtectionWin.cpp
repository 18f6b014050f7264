// CryptProtectData in the current user's scope: only this Windows account can unprotect.
#include "platform/DataProtection.h"

#include <dpapi.h>
#include <windows.h>

namespace kivo::platform {

namespace {

std::optional<QByteArray> run(const QByteArray& input, bool protect) {
    DATA_BLOB in{static_cast<DWORD>(input.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(input.constData()))};
    DATA_BLOB out{0, nullptr};
    const BOOL ok = protect ? CryptProtectData(&in, L"kivo", nullptr, nullptr, nullptr,
                                               CRYPTPROTECT_UI_FORBIDDEN, &out)
                            : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                                 CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) {
        return std::nullopt;
    }
    QByteArray result(reinterpret_cast<const char*>(out.pbData),
                      static_cast<qsizetype>(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

class WindowsDataProtection final : public DataProtection {
public:
    std::optional<QByteArray> protect(const QByteArray& plain) override { return run(plain, true); }
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override {
        return run(sealed, false);
    }
};

} // namespace

DataProtection& systemDataProtection() {
    static WindowsDataProtection protection;
    return protection;
}

void setDataProtectionKeyDirForTesting(const QString&) {}

} // namespace kivo::platform
