// The Windows signature check and installer start behind the platform interfaces; the
// Win32 calls themselves are in Win32Installer.cpp.
#include "platform/InstallerStarter.h"
#include "platform/SignatureVerifier.h"
#include "platform/WindowsCommandLine.h"
#include "platform/windows/Win32Installer.h"

#include <QDir>

#include <vector>

namespace kivo::platform {

namespace {

class WinTrustVerifier final : public SignatureVerifier {
public:
    QCoro::Task<bool> verify(QString path) override {
        co_return win32::verifyAuthenticode(QDir::toNativeSeparators(path).toStdWString());
    }
};

class ShellInstallerStarter final : public InstallerStarter {
public:
    bool startDetached(const QString& program, const QStringList& arguments) override {
        std::vector<std::wstring> args;
        for (const QString& argument : arguments) {
            args.push_back(argument.toStdWString());
        }
        return win32::shellExecute(QDir::toNativeSeparators(program).toStdWString(),
                                   windowsCommandLine(args));
    }

    bool openWithDefaultHandler(const QString& path) override {
        return win32::shellExecute(QDir::toNativeSeparators(path).toStdWString(), {});
    }
};

} // namespace

SignatureVerifier& systemSignatureVerifier() {
    static WinTrustVerifier verifier;
    return verifier;
}

void setSignatureAnchorsForTesting(const QString&) {
    // Windows trusts what its certificate stores trust; tests run on Linux.
}

InstallerStarter& systemInstallerStarter() {
    static ShellInstallerStarter starter;
    return starter;
}

} // namespace kivo::platform
