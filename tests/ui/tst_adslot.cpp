/*
 * Checks how AdSlot reserves, fills or collapses its space as ad settings arrive from the
 * in-process devserver behind a ServerProfile. Each test builds a fresh profile and a shown
 * window, and adds slots to that window's vertical layout. The AdSettings singleton and the
 * current access token are process-wide, so init and cleanup both reset them; otherwise one test's
 * loaded settings or sign-in would carry into the next. Settings load asynchronously, so tests
 * check a slot before the load and again after waiting for it.
 */
#include "DevServer.h"
#include "SettingsRoutes.h"
#include "core/AccessToken.h"
#include "core/AdSettings.h"
#include "core/Preferences.h"
#include "testsupport/ServerProfile.h"
#include "ui/AdSlot.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using kivo::AdSlot;

class TstAdSlot : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<kivo::test::ServerProfile> m_profile;
    std::unique_ptr<QWidget> m_window;
    QVBoxLayout* m_layout = nullptr;

    // The layout reparents the slot into m_window, so slots need no separate deletion; they go
    // when cleanup resets the window.
    AdSlot* addSlot(kivo::AdSize size, const QString& name) {
        auto* slot = new AdSlot(size, name);
        m_layout->addWidget(slot);
        return slot;
    }

private Q_SLOTS:
    // Unloaded settings and no token give every test the same signed-out starting point.
    void init() {
        m_profile = std::make_unique<kivo::test::ServerProfile>();
        QVERIFY(m_profile->ok());
        kivo::AdSettings::instance().resetForTesting();
        kivo::setCurrentAccessToken(std::nullopt);
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 400);
        m_layout = new QVBoxLayout(m_window.get());
        m_window->show();
    }
    // The window goes first so every slot is destroyed before the settings singleton is reset and
    // the profile's server is torn down.
    void cleanup() {
        m_window.reset();
        kivo::AdSettings::instance().resetForTesting();
        kivo::setCurrentAccessToken(std::nullopt);
        m_profile.reset();
    }

    void placeholderThenBanner() {
        AdSlot* top = addSlot(kivo::AdSize::leaderboard, QStringLiteral("host_top"));
        AdSlot* unknown = addSlot(kivo::AdSize::mediumRectangle, QStringLiteral("unserved_slot"));
        // Room is kept while the settings load, so the page does not jump.
        QCOMPARE(top->mode(), AdSlot::Mode::placeholder);
        // Placeholder heights follow the ad size: a leaderboard keeps 90 px and a medium rectangle
        // keeps 250 px.
        QCOMPARE(top->height(), 90);
        QCOMPARE(unknown->height(), 250);
        QSignalSpy loaded(top, &AdSlot::imageLoaded);
        // The banner counts as ready only once its image arrives, within 5 s.
        QVERIFY(loaded.wait(5000));
        QCOMPARE(top->mode(), AdSlot::Mode::banner);
        QVERIFY(top->hasImage());
        QCOMPARE(top->height(), 90);
        // A slot name the settings do not serve collapses to mode nothing with height 0 once
        // loading ends.
        QCOMPARE(unknown->mode(), AdSlot::Mode::nothing);
        QCOMPARE(unknown->height(), 0);
        // Screenshots are written only when KIVO_SCREENSHOT_DIR is set.
        const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            m_window->grab().save(dir + QStringLiteral("/adslot.png"));
        }
    }

    void signedInShowsNothing() {
        // With a token set, the slot skips the placeholder and reserves no height, and it stays
        // empty after the load.
        kivo::setCurrentAccessToken(QStringLiteral("token"));
        AdSlot* slot = addSlot(kivo::AdSize::banner, QStringLiteral("remote_between"));
        QCOMPARE(slot->mode(), AdSlot::Mode::nothing);
        QCOMPARE(slot->height(), 0);
        QTRY_VERIFY(kivo::AdSettings::instance().loaded());
        QCOMPARE(slot->mode(), AdSlot::Mode::nothing);
    }

    void adNetworkAndUnsafeSlotsShowNothing() {
        auto entry = [](const QString& key, const QString& value) {
            return QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("value"), value}};
        };
        // This replaces the devserver's answer for the "ads" group with two entries: one of type
        // adsense and one banner whose image URL is a local file. Both slots must end up showing
        // nothing.
        kivo::devserver::settingsGroupsOf(*m_profile->server)
            .setAnswer(QStringLiteral("ads"),
                       QJsonArray{entry(QStringLiteral("ads.a"),
                                        QStringLiteral("{\"Type\":\"adsense\",\"Code\":\"ca-1\"}")),
                                  entry(QStringLiteral("ads.b"),
                                        QStringLiteral("{\"Type\":\"banner\",\"ImageUrl\":"
                                                       "\"file:///etc/hostname\"}"))});
        AdSlot* adsense = addSlot(kivo::AdSize::banner, QStringLiteral("a"));
        AdSlot* local = addSlot(kivo::AdSize::banner, QStringLiteral("b"));
        QTRY_VERIFY(kivo::AdSettings::instance().loaded());
        QCOMPARE(adsense->mode(), AdSlot::Mode::nothing);
        QCOMPARE(local->mode(), AdSlot::Mode::nothing);
        QVERIFY(!local->hasImage());
    }

    void slotGoneBeforeTheSettingsArrive() {
        addSlot(kivo::AdSize::banner, QStringLiteral("host_top"));
        // The slot is deleted before the load finishes. A listener count of 0 afterwards shows
        // that the destroyed slot no longer waits on the settings.
        delete m_layout->itemAt(0)->widget();
        QTRY_VERIFY(kivo::AdSettings::instance().loaded());
        QCOMPARE(kivo::AdSettings::instance().listenerCount(), 0);
    }
};

QTEST_MAIN(TstAdSlot)
#include "tst_adslot.moc"
