// Windows toast notifications through the Windows Runtime (WRL over the SDK's ABI headers).
// Windows shows toasts only for an application with an AppUserModelID that a Start-menu
// shortcut carries, so the set-up creates that shortcut when it is missing.
#include "platform/DesktopNotifier.h"

#include <windows.h>

#include <propkey.h>
#include <propvarutil.h>
#include <roapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.data.xml.dom.h>
#include <windows.ui.notifications.h>
#include <wrl/client.h>
#include <wrl/wrappers/corewrappers.h>

#include <string>

namespace kivo::platform {

namespace {

using Microsoft::WRL::ComPtr;
using Microsoft::WRL::Wrappers::HStringReference;
namespace Notifications = ABI::Windows::UI::Notifications;
namespace XmlDom = ABI::Windows::Data::Xml::Dom;

constexpr wchar_t kAppUserModelId[] = L"Kivo.KivoDesktop";

HStringReference hstring(const std::wstring& text) {
    return HStringReference(text.c_str(), static_cast<unsigned int>(text.size()));
}

std::wstring xmlEscaped(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        case L'"':
            out += L"&quot;";
            break;
        case L'\'':
            out += L"&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::wstring startMenuShortcutPath(const std::wstring& appName) {
    PWSTR programs = nullptr;
    if (FAILED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) {
        return {};
    }
    std::wstring path = std::wstring(programs) + L"\\" + appName + L".lnk";
    CoTaskMemFree(programs);
    return path;
}

// The shortcut policy "create when missing": a shortcut to this executable that carries
// our AppUserModelID.
bool ensureStartMenuShortcut(const std::wstring& appName) {
    const std::wstring path = startMenuShortcutPath(appName);
    if (path.empty()) {
        return false;
    }
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    wchar_t exePath[MAX_PATH]{};
    if (GetModuleFileNameW(nullptr, exePath, MAX_PATH) == 0) {
        return false;
    }
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&link)))) {
        return false;
    }
    link->SetPath(exePath);
    link->SetArguments(L"");
    std::wstring folder(exePath);
    folder = folder.substr(0, folder.find_last_of(L'\\'));
    link->SetWorkingDirectory(folder.c_str());

    ComPtr<IPropertyStore> properties;
    if (FAILED(link.As(&properties))) {
        return false;
    }
    PROPVARIANT id;
    if (FAILED(InitPropVariantFromString(kAppUserModelId, &id))) {
        return false;
    }
    const bool stored = SUCCEEDED(properties->SetValue(PKEY_AppUserModel_ID, id)) &&
                        SUCCEEDED(properties->Commit());
    PropVariantClear(&id);
    if (!stored) {
        return false;
    }
    ComPtr<IPersistFile> file;
    return SUCCEEDED(link.As(&file)) && SUCCEEDED(file->Save(path.c_str(), TRUE));
}

class WindowsToastNotifier final : public DesktopNotifier {
public:
    bool setup(const QString& appName) override {
        // Qt has initialised COM on the UI thread already; a different mode is no failure.
        const HRESULT init = RoInitialize(RO_INIT_SINGLETHREADED);
        if (FAILED(init) && init != RPC_E_CHANGED_MODE) {
            return false;
        }
        if (FAILED(SetCurrentProcessExplicitAppUserModelID(kAppUserModelId))) {
            return false;
        }
        if (!ensureStartMenuShortcut(appName.toStdWString())) {
            return false;
        }
        ComPtr<Notifications::IToastNotificationManagerStatics> manager;
        if (FAILED(RoGetActivationFactory(
                HStringReference(RuntimeClass_Windows_UI_Notifications_ToastNotificationManager)
                    .Get(),
                IID_PPV_ARGS(&manager)))) {
            return false;
        }
        if (FAILED(manager->CreateToastNotifierWithId(HStringReference(kAppUserModelId).Get(),
                                                      &m_notifier))) {
            return false;
        }
        return SUCCEEDED(RoGetActivationFactory(
            HStringReference(RuntimeClass_Windows_UI_Notifications_ToastNotification).Get(),
            IID_PPV_ARGS(&m_factory)));
    }

    bool show(const DesktopNotification& notification) override {
        if (!m_notifier || !m_factory) {
            return false;
        }
        std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\"><text>" +
                           xmlEscaped(notification.title.toStdWString()) + L"</text><text>" +
                           xmlEscaped(notification.body.toStdWString()) +
                           L"</text></binding></visual>";
        if (notification.silent) {
            xml += L"<audio silent=\"true\"/>";
        }
        xml += L"</toast>";

        ComPtr<IInspectable> inspectable;
        if (FAILED(RoActivateInstance(
                HStringReference(RuntimeClass_Windows_Data_Xml_Dom_XmlDocument).Get(),
                &inspectable))) {
            return false;
        }
        ComPtr<XmlDom::IXmlDocument> document;
        ComPtr<XmlDom::IXmlDocumentIO> documentIo;
        if (FAILED(inspectable.As(&document)) || FAILED(document.As(&documentIo)) ||
            FAILED(documentIo->LoadXml(hstring(xml).Get()))) {
            return false;
        }
        ComPtr<Notifications::IToastNotification> toast;
        if (FAILED(m_factory->CreateToastNotification(document.Get(), &toast))) {
            return false;
        }
        // The tag names the notification in the action centre (at most 64 characters).
        ComPtr<Notifications::IToastNotification2> tagged;
        if (SUCCEEDED(toast.As(&tagged))) {
            tagged->put_Tag(hstring(notification.id.left(64).toStdWString()).Get());
        }
        return SUCCEEDED(m_notifier->Show(toast.Get()));
    }

private:
    ComPtr<Notifications::IToastNotifier> m_notifier;
    ComPtr<Notifications::IToastNotificationFactory> m_factory;
};

} // namespace

std::unique_ptr<DesktopNotifier> createDesktopNotifier() {
    return std::make_unique<WindowsToastNotifier>();
}

} // namespace kivo::platform
