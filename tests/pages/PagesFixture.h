#pragma once

// What the page tests share: a temporary profile, the devserver on 127.0.0.1 with two
// accounts, the registry's account entries over it, a photo picker the test answers, a
// navigator window, the manual clock for every animation, and screenshots on request.

#include "AuthRoutes.h"
#include "DevServer.h"
#include "ManualClock.h"
#include "ServerProfile.h"
#include "account/AuthApi.h"
#include "account/AuthStore.h"
#include "account/GoogleSignIn.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "core/ServiceLocator.h"
#include "pages/DashboardStore.h"
#include "pages/DeviceLookupStore.h"
#include "pages/PageKit.h"
#include "pages/SectionPages.h"
#include "pages/SessionPages.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kivo::test {

class AnsweredPicker : public ProfilePhotoPicker {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> pickImageFile() override { co_return answer; }
};

// The browser step of the Google sign-in, done by an HTTP client: it follows the
// authorisation's redirect to the loopback listener unless told otherwise. With a forgery
// set, it first calls the listener at the forged form of the callback, then at the real one.
// With no browser it refuses every address, as the system does on a machine without one.
class HttpBrowser : public QObject {
public:
    enum class Mode { follow, abandon, noBrowser };
    Mode mode = Mode::follow;
    std::function<QUrl(QUrl)> forgery;
    QUrl lastAuthorizeUrl;
    QUrl lastCallback;
    // What the listener answered the forged callback: an HTTP status, 0 for none.
    std::optional<int> forgedStatus;

    bool open(const QUrl& url) {
        lastAuthorizeUrl = url;
        if (mode == Mode::noBrowser) {
            return false;
        }
        if (mode == Mode::abandon) {
            return true;
        }
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = m_network.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            const QUrl location = reply->header(QNetworkRequest::LocationHeader).toUrl();
            if (!location.isValid()) {
                return;
            }
            lastCallback = location;
            if (!forgery) {
                m_network.get(QNetworkRequest(location));
                return;
            }
            QNetworkReply* first = m_network.get(QNetworkRequest(forgery(location)));
            connect(first, &QNetworkReply::finished, this, [this, first, location] {
                first->deleteLater();
                forgedStatus = first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                m_network.get(QNetworkRequest(location));
            });
        });
        return true;
    }
    // The loopback port the flow told the provider to send the browser back to.
    quint16 callbackPort() const {
        const QUrl redirect(
            QUrlQuery(lastAuthorizeUrl)
                .queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
        return quint16(redirect.port(0));
    }

private:
    QNetworkAccessManager m_network;
};

// The session pages as plain stand-ins, counted; either can refuse with "Motor yok".
class FakeSessionPages : public SessionPages {
public:
    int hostOpened = 0;
    int viewerOpened = 0;
    bool refuseHost = false;
    bool refuseViewer = false;
    Opening hostPage() override {
        if (refuseHost) {
            return {nullptr, QStringLiteral("Motor yok")};
        }
        ++hostOpened;
        return {new StandInPage(QStringLiteral("Host"), true), {}};
    }
    Opening viewerPage() override {
        if (refuseViewer) {
            return {nullptr, QStringLiteral("Motor yok")};
        }
        ++viewerOpened;
        return {new StandInPage(QStringLiteral("Viewer"), true), {}};
    }
};

class PagesFixture {
public:
    PagesFixture() {
        setPagesClockForTesting(&clock);
        profile = std::make_unique<ServerProfile>(ServerProfile::Load::preferencesAndToken);
        QVERIFY(profile->ok());
        devserver::DevServer& server = *profile->server;
        PreferencesStore& prefs = obtainPreferences();
        prefs.setString(QLatin1StringView(prefkeys::googleAuthUrl),
                        server.baseUrl() + QStringLiteral("/oauth/authorize"));
        prefs.setString(QLatin1StringView(prefkeys::googleTokenUrl),
                        server.baseUrl() + QStringLiteral("/oauth/token"));
        prefs.setString(QLatin1StringView(prefkeys::googleClientId),
                        QStringLiteral("kivo-dev-client"));
        users().addUser(QStringLiteral("ayse@example.com"), QStringLiteral("Ayse Yilmaz"),
                        QStringLiteral("sifre123"), true);
        google = std::make_unique<OAuthGoogleSignIn>(
            [this](const QUrl& url) { return browser.open(url); }, clock);
        auto& locator = ServiceLocator::instance();
        locator.registerLazySingleton<ApiClient>(
            [] { return std::shared_ptr<ApiClient>(createApiClient()); });
        locator.registerLazySingleton<AuthApi>(
            [&locator] { return std::make_shared<AuthApi>(*locator.get<ApiClient>()); });
        locator.registerLazySingleton<AuthStore>([this, &locator] {
            return std::make_shared<AuthStore>(*locator.get<AuthApi>(), *google, &picker);
        });
        locator.registerLazySingleton<DeviceApi>(
            [&locator] { return std::make_shared<DeviceApi>(*locator.get<ApiClient>()); });
        locator.registerFactory<DeviceLookupStore>([&locator] {
            return std::make_shared<DeviceLookupStore>(
                std::make_shared<ApiDeviceService>(*locator.get<DeviceApi>()));
        });
        locator.registerLazySingleton<DashboardApi>([&locator] {
            std::shared_ptr<ApiClient> client = locator.get<ApiClient>();
            return std::shared_ptr<DashboardApi>(new DashboardApi(*client),
                                                 [client](DashboardApi* a) { delete a; });
        });
        // As in the product, the store keeps its API alive while a load still holds it.
        locator.registerLazySingleton<DashboardStore>([&locator] {
            std::shared_ptr<DashboardApi> api = locator.get<DashboardApi>();
            return std::shared_ptr<DashboardStore>(new DashboardStore(*api),
                                                   [api](DashboardStore* s) { delete s; });
        });
        navigator = std::make_unique<Navigator>();
        navigator->resize(1200, 800);
        navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    }

    ~PagesFixture() {
        navigator.reset();
        if (m_savedTheme) {
            QApplication::setPalette(m_savedTheme->first);
            qApp->setStyleSheet(m_savedTheme->second);
            ThemeState::instance().reset(ThemeMode::Dark);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceLocator::instance().reset();
        google.reset();
        profile.reset();
        setPagesClockForTesting(nullptr);
    }

    devserver::DevServer& server() { return *profile->server; }
    devserver::UserStore& users() { return devserver::userStore(server()); }
    AuthStore& store() { return *ServiceLocator::instance().get<AuthStore>(); }

    // Lets every animation on the manual clock run to its end.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            clock.advance(std::chrono::milliseconds(400));
            QCoreApplication::processEvents();
        }
    }

    void screenshot(QWidget* widget, const QString& name) {
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (dir.isEmpty()) {
            return;
        }
        QDir().mkpath(dir);
        settle();
        widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // The application's own theme, as the root view leaves it once a switch has run: the
    // theme source, and its palette on the window and the application (popup menus take
    // the latter). The fixture puts the toolkit's back when it ends. Views built before the
    // call are told of the switch as in the product.
    void useAppTheme(bool dark) {
        if (!m_savedTheme) {
            m_savedTheme.emplace(QApplication::palette(), qApp->styleSheet());
        }
        const ThemeMode mode = dark ? ThemeMode::Dark : ThemeMode::Light;
        QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
        ThemeState::instance().reset(mode);
        QApplication::setPalette(themePalette(mode));
        navigator->setPalette(themePalette(mode));
    }

    ManualClock clock;
    std::unique_ptr<ServerProfile> profile;
    AnsweredPicker picker;
    HttpBrowser browser;
    std::unique_ptr<OAuthGoogleSignIn> google;
    std::unique_ptr<Navigator> navigator;

private:
    std::optional<std::pair<QPalette, QString>> m_savedTheme;
};

} // namespace kivo::test
