#pragma once

// What the page tests share: a temporary profile, the devserver on 127.0.0.1 with two
// accounts, the registry's account entries over it, a photo picker the test answers, a
// navigator window, the manual clock for every animation, and screenshots on request.

#include "AuthRoutes.h"
#include "DevServer.h"
#include "ManualClock.h"
#include "TempProfile.h"
#include "account/AuthApi.h"
#include "account/AuthStore.h"
#include "account/GoogleSignIn.h"
#include "core/AccessToken.h"
#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "core/ServiceLocator.h"
#include "pages/DeviceLookupStore.h"
#include "pages/PageKit.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <memory>

namespace kivo::test {

class AnsweredPicker : public ProfilePhotoPicker {
public:
    std::optional<QString> answer;
    QCoro::Task<std::optional<QString>> pickImageFile() override { co_return answer; }
};

// The browser step of the Google sign-in, done by an HTTP client: it follows the
// authorisation's redirect to the loopback listener unless told otherwise.
class HttpBrowser : public QObject {
public:
    enum class Mode { follow, abandon, forgeStateFirst };
    Mode mode = Mode::follow;
    QUrl lastAuthorizeUrl;
    QUrl lastCallback;
    int forgedStatus = 0;

    void open(const QUrl& url) {
        lastAuthorizeUrl = url;
        if (mode == Mode::abandon) {
            return;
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
            if (mode == Mode::forgeStateFirst) {
                QUrl forged = location;
                QUrlQuery query(forged);
                query.removeAllQueryItems(QStringLiteral("state"));
                query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
                forged.setQuery(query);
                QNetworkReply* first = m_network.get(QNetworkRequest(forged));
                connect(first, &QNetworkReply::finished, this, [this, first, location] {
                    first->deleteLater();
                    forgedStatus =
                        first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    m_network.get(QNetworkRequest(location));
                });
                return;
            }
            m_network.get(QNetworkRequest(location));
        });
    }

private:
    QNetworkAccessManager m_network;
};

class PagesFixture {
public:
    PagesFixture() {
        setPagesClockForTesting(&clock);
        profile = std::make_unique<TempProfile>();
        server = std::make_unique<devserver::DevServer>();
        QVERIFY(server->listen() != 0);
        loadPreferencesAndToken();
        ensurePreferencesCache();
        PreferencesStore& prefs = obtainPreferences();
        prefs.setString(QLatin1StringView(prefkeys::apiBaseUrl), server->baseUrl());
        prefs.setString(QLatin1StringView(prefkeys::googleAuthUrl),
                        server->baseUrl() + QStringLiteral("/oauth/authorize"));
        prefs.setString(QLatin1StringView(prefkeys::googleTokenUrl),
                        server->baseUrl() + QStringLiteral("/oauth/token"));
        prefs.setString(QLatin1StringView(prefkeys::googleClientId),
                        QStringLiteral("kivo-dev-client"));
        users().addUser(QStringLiteral("ayse@example.com"), QStringLiteral("Ayse Yilmaz"),
                        QStringLiteral("sifre123"), true);
        google = std::make_unique<OAuthGoogleSignIn>([this](const QUrl& url) { browser.open(url); },
                                                     clock);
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
        navigator = std::make_unique<Navigator>();
        navigator->resize(1200, 800);
        navigator->show();
        QVERIFY(QTest::qWaitForWindowExposed(navigator.get()));
    }

    ~PagesFixture() {
        navigator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceLocator::instance().reset();
        google.reset();
        server.reset();
        profile.reset();
        setPagesClockForTesting(nullptr);
    }

    devserver::UserStore& users() { return devserver::userStore(*server); }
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

    static void setLight(QWidget* widget, bool light) {
        QPalette p = QApplication::palette();
        if (light) {
            p.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
            p.setColor(QPalette::WindowText, QColor(0x13, 0x16, 0x1D));
            p.setColor(QPalette::Text, QColor(0x13, 0x16, 0x1D));
        } else {
            p.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
            p.setColor(QPalette::WindowText, Qt::white);
            p.setColor(QPalette::Text, Qt::white);
        }
        widget->setPalette(p);
    }

    ManualClock clock;
    std::unique_ptr<TempProfile> profile;
    std::unique_ptr<devserver::DevServer> server;
    AnsweredPicker picker;
    HttpBrowser browser;
    std::unique_ptr<OAuthGoogleSignIn> google;
    std::unique_ptr<Navigator> navigator;
};

} // namespace kivo::test
