/*
 * Tests the connection records that a multi-connection page keeps: each opened code is stored as
 * JSON under the viewer-history preference, newest first and capped in length, with favourite
 * marks, search and record actions. A Fixture builds a MultiConnectionPageState over a real
 * preferences file in a temporary profile. It also supplies a manual clock set to a fixed local
 * time, fake dialogs, a recording notifier, and a handler that collects uncaught async errors so
 * tests can count them. makeState rebuilds the page on the same store, which is how tests check
 * that records survive a reload. Tests drive the page through open, closeTab and the history
 * actions, then compare the in-memory list with the decoded stored text.
 */
#include "ManualClock.h"
#include "RunTask.h"
#include "TempProfile.h"
#include "WorkspaceFakes.h"

#include "core/Async.h"
#include "core/Preferences.h"
#include "remote/ConnectionHistory.h"
#include "remote/MultiConnectionPageState.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kHistoryKey = QString::fromLatin1(prefkeys::viewerHistory);

// Builds epoch milliseconds from a local wall-clock time, so expected date strings such as
// "2025-01-31 09:05" match whatever the machine's time zone is.
qint64 localMs(int y, int mo, int d, int h, int mi) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toMSecsSinceEpoch();
}

// Adds n to 1000000 to get a seven-digit code, e.g. 5 gives "1000005" and 50 gives "1000050".
QString sevenDigits(int n) {
    return QStringLiteral("%1").arg(1000000 + n);
}

// One workspace state on a real preferences file, a manual clock and fake dialogs.
struct Fixture {
    explicit Fixture(std::optional<QString> stored = std::nullopt) {
        store = std::make_unique<PreferencesStore>(profile.preferencesFile());
        // An unrelated key written beside the history, so tests can check that reading or
        // rewriting the history leaves other keys alone.
        store->setString(QStringLiteral("kivo_theme_mode"), QStringLiteral("light"));
        if (stored) {
            store->setString(kHistoryKey, *stored);
        }
        // The handler captures this, so the destructor clears it before the fixture and its error
        // list go away.
        setUncaughtErrorHandler(
            [this](std::exception_ptr e) { errors.append(describeException(e)); });
        setNow(2025, 1, 31, 9, 5);
        makeState();
    }
    ~Fixture() { setUncaughtErrorHandler(nullptr); }

    void makeState() {
        // The old page is destroyed first, so only one page ever uses the store while the new one
        // reads it back.
        state.reset();
        MultiConnectionPageState::Services services;
        services.dialogs = dialogs;
        services.notifier = notifier;
        services.preferences = store.get();
        services.clock = &clock;
        // Tab ids run tab-1, tab-2, and so on; the counter lives in the fixture, so it keeps
        // counting across makeState calls.
        services.newTabId = [this] { return QStringLiteral("tab-%1").arg(++tabCounter); };
        state = std::make_unique<MultiConnectionPageState>(std::move(services));
        state->start();
    }
    void setNow(int y, int mo, int d, int h, int mi) {
        // Subtracts the clock's current monotonic reading from the wanted local time, so the base
        // plus that reading lands on the wanted minute even after the clock has been advanced.
        clock.setEpochBaseMs(localMs(y, mo, d, h, mi) - clock.monotonicNow().count());
    }
    // The default password "9876" is the value that recordIsStoredByteForByte checks never reaches
    // the preferences file.
    void open(const QString& code, const QString& password = QStringLiteral("9876")) {
        state->setCodeText(code);
        state->setPasswordText(password);
        state->openTab();
    }
    // Gives an empty string when the key is absent.
    QString stored() const { return store->getString(kHistoryKey).value_or(QString()); }
    QStringList codes() const {
        QStringList out;
        for (const auto& e : state->history()) {
            out.append(e.code);
        }
        return out;
    }

    TempProfile profile;
    std::unique_ptr<PreferencesStore> store;
    ManualClock clock;
    std::shared_ptr<FakeWorkspaceDialogs> dialogs = std::make_shared<FakeWorkspaceDialogs>();
    std::shared_ptr<RecordingWorkspaceNotifier> notifier =
        std::make_shared<RecordingWorkspaceNotifier>();
    std::unique_ptr<MultiConnectionPageState> state;
    QStringList errors;
    int tabCounter = 0;
};

} // namespace

class TestConnectionHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordIsStoredByteForByte() {
        Fixture f;
        // The spaced code is stored as seven bare digits, with a default name of "Cihaz " plus the
        // code, the clock's minute as the date, and the mark off.
        f.open(QStringLiteral("1 234 567"));
        QCOMPARE(f.stored(),
                 QStringLiteral("[{\"code\":\"1234567\",\"name\":\"Cihaz 1234567\","
                                "\"date\":\"2025-01-31 09:05\",\"isFavorite\":false}]"));
        // No password anywhere in the file, only the code.
        QFile file(f.profile.preferencesFile());
        // Reads the raw file rather than the store, so a password kept under any key would still
        // be found.
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY(text.contains("1234567"));
        QVERIFY(!text.contains("9876"));
        // A new page reads it back.
        f.makeState();
        // The rebuilt page reads the record from the file written by the first page.
        QCOMPARE(f.state->history().size(), 1);
        QCOMPARE(f.state->history().first().date, QStringLiteral("2025-01-31 09:05"));
    }

    void sameCodeMovesToTheFrontKeepingItsMark() {
        // The older entry, at index 1, carries a mark and a custom name, to see which of its
        // fields survive a reopen.
        Fixture f(QStringLiteral("[{\"code\":\"7654321\",\"name\":\"Cihaz 7654321\",\"date\":"
                                 "\"2024-01-01 10:00\",\"isFavorite\":false},{\"code\":\"1234567\","
                                 "\"name\":\"Eski ad\",\"date\":\"2024-01-01 09:00\","
                                 "\"isFavorite\":true}]"));
        f.setNow(2025, 2, 1, 18, 30);
        f.open(QStringLiteral("1234567"));
        // Reopening moves the code to the front without duplicating it; the name and date are
        // replaced, but the mark is kept.
        QCOMPARE(f.codes(), QStringList({"1234567", "7654321"}));
        const ConnectionHistoryEntry& first = f.state->history().first();
        QCOMPARE(first.name, QStringLiteral("Cihaz 1234567"));
        QCOMPARE(first.date, QStringLiteral("2025-02-01 18:30"));
        QVERIFY(first.isFavorite);
    }

    void fiftyFirstCodeDropsTheOldest() {
        Fixture f;
        // Closing each tab right after opening it keeps a single tab at a time, while every open
        // still adds a record.
        for (int i = 0; i < 51; ++i) {
            f.open(sevenDigits(i));
            f.state->closeTab(f.state->tabs().last().id);
        }
        // Fifty-one codes went in and the first one, sevenDigits(0), is gone: the newest is at the
        // front and sevenDigits(1) is now the oldest kept.
        QCOMPARE(f.state->history().size(), kMaxConnectionHistory);
        QCOMPARE(f.state->history().first().code, sevenDigits(50));
        QCOMPARE(f.state->history().last().code, sevenDigits(1));
        QCOMPARE(decodeConnectionHistory(f.stored()).size(), kMaxConnectionHistory);
    }

    // Each row is a value that the decoder refuses as a whole, from broken JSON to a single field
    // of the wrong type.
    void unreadableStoredValueLeavesTheRecordsEmpty_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not JSON") << "[{";
        QTest::newRow("not an array") << "{\"code\":\"1234567\"}";
        QTest::newRow("element not an object") << "[\"1234567\"]";
        QTest::newRow("code a number")
            << "[{\"code\":1234567,\"name\":\"Cihaz\",\"date\":\"2025-01-01 00:00\"}]";
        QTest::newRow("name missing") << "[{\"code\":\"1234567\",\"date\":\"2025-01-01 00:00\"}]";
        QTest::newRow("date missing") << "[{\"code\":\"1234567\",\"name\":\"Cihaz 1234567\"}]";
        QTest::newRow("favourite as text")
            << "[{\"code\":\"1234567\",\"name\":\"Cihaz 1234567\",\"date\":\"2025-01-01 00:00\","
               "\"isFavorite\":\"true\"}]";
    }
    // For every row the page starts with no records and reports exactly one error, and the stored
    // text is left untouched until the next connection overwrites it.
    void unreadableStoredValueLeavesTheRecordsEmpty() {
        QFETCH(QString, stored);
        Fixture f(stored);
        QVERIFY(f.state->history().isEmpty());
        QCOMPARE(f.errors.size(), 1);
        QCOMPARE(f.stored(), stored);
        QCOMPARE(f.store->getString(QStringLiteral("kivo_theme_mode")), QStringLiteral("light"));
        // The next connection rewrites the value.
        f.open(QStringLiteral("7654321"));
        QCOMPARE(decodeConnectionHistory(f.stored()).size(), 1);
        QCOMPARE(f.store->getString(QStringLiteral("kivo_theme_mode")), QStringLiteral("light"));
    }

    // A null or missing isFavorite decodes as false, and names keep markup as raw text.
    void storedFavouriteMayBeNullOrMissing() {
        const auto history = decodeConnectionHistory(
            QStringLiteral("[{\"code\":\"1\",\"name\":\"a\",\"date\":\"d\",\"isFavorite\":null},"
                           "{\"code\":\"2\",\"name\":\"<b>b</b>\",\"date\":\"d\"}]"));
        QCOMPARE(history.size(), 2);
        QVERIFY(!history.at(0).isFavorite);
        QCOMPARE(history.at(1).name, QStringLiteral("<b>b</b>"));
    }

    void unwritableStoreStillOpensTheTab() {
        Fixture f;
        // The file's place taken by a folder: every later write fails, even for root.
        QFile::remove(f.profile.preferencesFile());
        // A directory now sits at the file's path, so opening it for writing fails whatever the
        // permissions are.
        QVERIFY(QDir().mkpath(f.profile.preferencesFile()));
        f.open(QStringLiteral("1234567"));
        // A failed history write does not block the connection: the tab opens, the opening message
        // shows, and the failure surfaces once as an uncaught error.
        QCOMPARE(f.state->tabs().size(), 1);
        QCOMPARE(f.notifier->lastText(), QStringLiteral("Baglanti aciliyor..."));
        QCOMPARE(f.errors.size(), 1);
    }

    // The records read 1234567, 7654321, 5551234. A query matches a code's digits or the name
    // without regard to case, so "123" hits 1234567 and 5551234. "123 4" matches nothing, because
    // the space is not stripped and no name contains that text.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("empty") << "" << QStringList{"1234567", "7654321", "5551234"};
        QTest::newRow("digits") << "123" << QStringList{"1234567", "5551234"};
        QTest::newRow("upper-case name") << "CIHAZ" << QStringList{"1234567", "7654321", "5551234"};
        QTest::newRow("name with code") << "cihaz 765" << QStringList{"7654321"};
        QTest::newRow("spaced digits") << "123 4" << QStringList{};
        QTest::newRow("hides everything") << "zzz" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, codes);
        QList<ConnectionHistoryEntry> history;
        // recordCodeInHistory puts each new code at the front, so recording 5551234 first leaves
        // it last.
        for (const QString& code : QStringList{"5551234", "7654321", "1234567"}) {
            recordCodeInHistory(history, code, QStringLiteral("2025-01-01 00:00"));
        }
        QStringList shown;
        for (const auto& e : shownHistory(history, query)) {
            shown.append(e.code);
        }
        QCOMPARE(shown, codes);
    }

    void favouritesFirstKeepsTheStoredOrder() {
        Fixture f;
        for (int i = 0; i < 50; ++i) {
            f.open(sevenDigits(i));
            f.state->closeTab(f.state->tabs().last().id);
        }
        // Mark the records of every third i (code ending in ...1, ...4, ...).
        const QList<ConnectionHistoryEntry> history = f.state->history();
        for (const ConnectionHistoryEntry& entry : history) {
            // 1000000 leaves a remainder of 1 when divided by 3, so this picks every i divisible
            // by 3, i = 0, 3, ..., 48: seventeen codes.
            if (entry.code.toInt() % 3 == 1) {
                // runTask runs the returned task to completion before the loop goes on.
                runTask(f.state->toggleHistoryFavourite(entry));
            }
        }
        const QList<ConnectionHistoryEntry> shown = f.state->shownRecords();
        QCOMPARE(shown.size(), 50);
        QStringList expected;
        // Expected order: the marked codes newest first (i = 48 down to 0), then the unmarked ones
        // newest first.
        for (int i = 49; i >= 0; --i) {
            if (i % 3 == 0) {
                expected.append(sevenDigits(i));
            }
        }
        for (int i = 49; i >= 0; --i) {
            if (i % 3 != 0) {
                expected.append(sevenDigits(i));
            }
        }
        QStringList codes;
        for (const auto& e : shown) {
            codes.append(e.code);
        }
        QCOMPARE(codes, expected);
        // The marks are stored; the stored order stays newest first.
        const auto stored = decodeConnectionHistory(f.stored());
        QCOMPARE(stored.first().code, sevenDigits(49));
        // Seventeen, the count of multiples of 3 from 0 to 49.
        QCOMPARE(std::count_if(stored.cbegin(), stored.cend(),
                               [](const ConnectionHistoryEntry& e) { return e.isFavorite; }),
                 17);
    }

    void recordActions() {
        Fixture f;
        f.open(QStringLiteral("7654321"));
        f.open(QStringLiteral("1234567"));
        // The newest record, 1234567.
        const ConnectionHistoryEntry picked = f.state->history().first();
        // A password is typed first, to show that picking a record clears it.
        f.state->setPasswordText(QStringLiteral("1111"));
        const int opened = f.dialogs->newConnectionOpened;
        // Picking a record fills in the spaced code, empties the password, opens the
        // new-connection dialog and warns that a password is needed.
        f.state->pickHistoryEntry(picked);
        QCOMPARE(f.state->codeText(), QStringLiteral("1 234 567"));
        QVERIFY(f.state->passwordText().isEmpty());
        QCOMPARE(f.dialogs->newConnectionOpened, opened + 1);
        QCOMPARE(f.notifier->toasts.last(),
                 qMakePair(WorkspaceNotifier::Kind::warning, QStringLiteral("Sifre giriniz.")));

        // Removing a record updates both the page's list and the stored value.
        runTask(f.state->removeHistoryEntry(picked));
        QCOMPARE(f.codes(), QStringList{"7654321"});
        QCOMPARE(decodeConnectionHistory(f.stored()).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestConnectionHistory)
#include "tst_connectionhistory.moc"
