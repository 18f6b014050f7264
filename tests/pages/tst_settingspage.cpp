// The settings page: the stored toast corner read at creation, a new choice stored and
// confirmed in its own corner, the chosen segment pressed again, the update handler, and
// the server's translation of a card title.

#include "DevServer.h"
#include "ManualClock.h"
#include "ServerProfile.h"
#include "SettingsRoutes.h"
#include "core/AccessToken.h"
#include "core/LocalizationService.h"
#include "core/Preferences.h"
#include "pages/SettingsPage.h"
#include "ui/Controls.h"
#include "ui/Toast.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <QCoroTask>

using namespace kivo;

// Each test gets a fresh temporary profile, a manual clock for toasts and a 1000 by 700 window, so
// stored choices and toasts do not carry over.
class TestSettingsPage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::TempProfile> m_profile;
    std::unique_ptr<test::ManualClock> m_clock;
    std::unique_ptr<QWidget> m_window;
    // Counts the calls to the handler given to each page, the update check.
    int m_checks = 0;

    SettingsPage* openPage() {
        // The page is a child of the window and takes its size, so resizing the window before this
        // call sets the page's width.
        auto* page = new SettingsPage([this] { ++m_checks; }, m_window.get());
        page->resize(m_window->size());
        page->show();
        return page;
    }
    QList<ToastOverlay*> toasts() {
        // Only direct children, the toast overlays placed on the window itself.
        return m_window->findChildren<ToastOverlay*>(QString(), Qt::FindDirectChildrenOnly);
    }

private Q_SLOTS:
    void init() {
        m_profile = std::make_unique<test::TempProfile>();
        m_clock = std::make_unique<test::ManualClock>();
        resetToastStateForTesting();
        // Toasts read time from the manual clock instead of the real one.
        setToastClock(m_clock.get());
        m_window = std::make_unique<QWidget>();
        m_window->resize(1000, 700);
        m_window->show();
        m_checks = 0;
    }
    void cleanup() {
        m_window.reset();
        // Runs pending deferred deletions so widgets removed with the window are gone before the
        // toast clock is detached and the toast state reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        setToastClock(nullptr);
        resetToastStateForTesting();
        m_clock.reset();
        m_profile.reset();
    }

    void storedCornerThenANewChoice() {
        obtainPreferences().setString(QString::fromLatin1(prefkeys::toastPlacement),
                                      QStringLiteral("bottomRight"));
        SettingsPage* page = openPage();
        // The stored "bottomRight" is read at page creation; QTRY allows for it arriving after the
        // page shows.
        QTRY_VERIFY(page->segment(ToastPlacement::bottomRight)->isChecked());
        QVERIFY(!page->segment(ToastPlacement::topRight)->isChecked());

        // The chosen segment again: nothing changes, no toast.
        QTest::mouseClick(page->segment(ToastPlacement::bottomRight), Qt::LeftButton);
        QVERIFY(page->segment(ToastPlacement::bottomRight)->isChecked());
        // Gives a toast a chance to appear before checking that none did.
        QCoreApplication::processEvents();
        QCOMPARE(toasts().size(), 0);

        QTest::mouseClick(page->segment(ToastPlacement::topRight), Qt::LeftButton);
        QVERIFY(page->segment(ToastPlacement::topRight)->isChecked());
        QTRY_COMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first()->placement(), ToastPlacement::topRight);
        // The choice is stored as its name, the same form as the value written at the start.
        QCOMPARE(obtainPreferences().getString(QString::fromLatin1(prefkeys::toastPlacement)),
                 QStringLiteral("topRight"));

        QTest::mouseClick(page->segment(ToastPlacement::bottomRight), Qt::LeftButton);
        QTRY_COMPARE(toasts().size(), 2);
        QCOMPARE(toasts().last()->placement(), ToastPlacement::bottomRight);
        // The toast placement in use changes along with the stored one.
        QCOMPARE(currentToastPlacement(), ToastPlacement::bottomRight);
    }

    // The column fills its 900 in a wide page and the page's width, less the insets, in a
    // narrow one; the cards fill the column.
    void theColumnFillsItsWidth_data() {
        QTest::addColumn<int>("pageWidth");
        QTest::addColumn<int>("cardWidth");
        QTest::newRow("wide") << 1100 << 900;
        // 700 less 24 on each side gives 652.
        QTest::newRow("narrow") << 700 << 700 - 2 * 24;
    }
    void theColumnFillsItsWidth() {
        QFETCH(int, pageWidth);
        QFETCH(int, cardWidth);
        m_window->resize(pageWidth, 700);
        SettingsPage* page = openPage();
        QTRY_COMPARE(page->generalCard()->width(), cardWidth);
    }

    void theCheckButtonCallsTheHandlerOncePerPress() {
        SettingsPage* page = openPage();
        QVERIFY(page->checkButton()->isEnabled());
        QTest::mouseClick(page->checkButton(), Qt::LeftButton);
        QTest::mouseClick(page->checkButton(), Qt::LeftButton);
        // Each press calls the handler once, synchronously.
        QCOMPARE(m_checks, 2);
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("versionText")));
    }

    void theCardTitleTakesANonBlankTranslation_data() {
        QTest::addColumn<QString>("translation");
        QTest::addColumn<QString>("shown");
        QTest::newRow("translated") << "General"
                                    << "General";
        // A blank translation counts as none, so the built-in "Genel Ayarlar" shows.
        QTest::newRow("blank") << "  "
                               << "Genel Ayarlar";
    }
    void theCardTitleTakesANonBlankTranslation() {
        QFETCH(QString, translation);
        QFETCH(QString, shown);
        // A local server answers the settings requests; the API base URL is pointed at it.
        devserver::DevServer server;
        QVERIFY(server.listen() != 0);
        test::setApiBaseUrl(server.baseUrl());
        const QJsonObject texts{{QStringLiteral("settings.general.title"), translation}};
        // The same texts for both languages, so the result does not depend on which is current.
        const QJsonObject byLanguage{{QStringLiteral("tr"), texts}, {QStringLiteral("en"), texts}};
        // The translations arrive as one setting whose value is the compact JSON text of
        // byLanguage.
        devserver::settingsGroupsOf(server).setAnswer(
            QStringLiteral("localization"),
            QJsonArray{QJsonObject{
                {QStringLiteral("key"), QStringLiteral("localization.translations")},
                {QStringLiteral("value"),
                 QString::fromUtf8(QJsonDocument(byLanguage).toJson(QJsonDocument::Compact))}}});
        LocalizationService& l10n = LocalizationService::instance();
        l10n.resetForTesting();
        // Resets the localization service when the test leaves, even if a check fails.
        const auto restore = qScopeGuard([&l10n] { l10n.resetForTesting(); });
        // Blocks until the translations are fetched, before the page is built, so its card title
        // can use them.
        QCoro::waitFor(l10n.fetchLocalizationSettings());
        QCOMPARE(openPage()->generalCard()->title(), shown);
    }
};

QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
