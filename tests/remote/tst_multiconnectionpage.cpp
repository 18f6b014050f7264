// The workspace page on the offscreen platform: its own dialogs as modal routes, fake
// sessions behind every tab.

#include "ManualClock.h"
#include "RunTask.h"
#include "TempProfile.h"
#include "ViewerFakes.h"
#include "WorkspaceFakes.h"

#include "core/Preferences.h"
#include "platform/KeyboardLayout.h"
#include "remote/views/ConnectionRecordsView.h"
#include "remote/views/MultiConnectionPage.h"
#include "remote/views/WorkspaceDialogsImpl.h"
#include "ui/AdSlot.h"
#include "ui/Controls.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kivo;
using namespace kivo::test;
using Kind = WorkspaceNotifier::Kind;

namespace {

// A keyboard layout that never resolves a character or a modifier side: every query gets 0 and
// Side::Unknown.
class PlainLayout final : public platform::KeyboardLayout {
public:
    char32_t unshiftedCharacter(std::uint32_t, std::uint32_t) override { return 0; }
    Side modifierSide(std::uint32_t, std::uint32_t) override { return Side::Unknown; }
};

// The page pushed on a navigator, on a throw-away preferences file.
struct PageFixture {
    // `storedHistory`: the records' stored value the page starts with.
    explicit PageFixture(const QString& storedHistory = QString()) {
        // The store reads the profile's throw-away file. A given history is written before the
        // page exists, so the page starts with it, as storedTextsShowAsWritten needs.
        store = std::make_unique<PreferencesStore>(profile.preferencesFile());
        if (!storedHistory.isEmpty()) {
            store->setString(QLatin1StringView(prefkeys::viewerHistory), storedHistory);
        }
        // The page is pushed on top of a plain root, and the fixed 1100x760 size keeps chip widths
        // and screenshots the same in every run.
        navigator.setRoot(new QWidget);
        navigator.resize(1100, 760);
        MultiConnectionPageState::Services services;
        services.notifier = notifier;
        services.preferences = store.get();
        services.clock = &clock;
        // Tab ids count up per fixture, tab-1, tab-2 and so on, so a test can predict them.
        services.newTabId = [this] { return QStringLiteral("tab-%1").arg(++tabCounter); };
        // Called once per opened tab. Each session shares the fixture's fake api, engine, clock
        // and layout, but gets its own fake signaling, which it holds through a unique_ptr.
        page = new MultiConnectionPage(std::move(services), [this] {
            ViewerSessionServices tab;
            tab.api = &api;
            tab.engine = &engine;
            tab.clock = &clock;
            tab.signaling = std::make_unique<FakeViewerSignaling>();
            tab.keyboardLayout = &layout;
            return tab;
        });
        navigator.push(page);
        navigator.show();
    }
    ~PageFixture() {
        // The page ends its dialogs; their waiters resume from the event loop.
        delete page;
        // processEvents does not run deferred deletes, so they are flushed explicitly; both must
        // finish while the navigator and fakes they may touch still exist.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    MultiConnectionPageState& state() const { return page->state(); }
    // Finds content of type T on the top modal route, whether T is the route's widget itself or a
    // descendant. Returns nullptr when no modal is open or the route has no widget.
    template <typename T> T* modalContent() const {
        Route* route = navigator.topModal();
        if (!route || !route->widget()) {
            return nullptr;
        }
        if (auto* content = qobject_cast<T*>(route->widget())) {
            return content;
        }
        return route->widget()->findChild<T*>();
    }
    // Null until the dialog's route is pushed, which happens after the page shows, hence the QTRY
    // waits around it.
    NewConnectionDialog* dialog() const { return modalContent<NewConnectionDialog>(); }
    // Waits for the dialog that opens by itself and closes it.
    void dismissFirstDialog() {
        // The start view opens the dialog on its own; the close only counts once the modal count
        // is back at 0.
        QTRY_VERIFY(dialog());
        dialog()->closeButton()->click();
        QTRY_COMPARE(navigator.modalCount(), 0);
    }
    void openTab(const QString& code = QStringLiteral("1234567"),
                 const QString& password = QStringLiteral("0000")) {
        // Sets the fields through the page state, not the dialog; the default code and password
        // are ones the state accepts.
        state().setCodeText(code);
        state().setPasswordText(password);
        state().openTab();
    }
    // Records each code, as a tab opened and closed again.
    void record(const QStringList& codes) {
        // Each open followed by a close leaves the code among the page's records, which the
        // records tests read; the tab just opened is the last one.
        for (const QString& code : codes) {
            openTab(code);
            state().closeTab(state().tabs().last().id);
        }
    }
    QStringList tabIds() const {
        QStringList ids;
        for (const ViewerTab& tab : state().tabs()) {
            ids.append(tab.id);
        }
        return ids;
    }
    QString selectedId() const {
        const int index = state().selectedIndex();
        // A negative selectedIndex means no tab is selected and maps to an empty id.
        return index < 0 ? QString() : state().tabs().at(index).id;
    }

    // Declared first, so it is destroyed last, after the store that writes into its file.
    TempProfile profile;
    std::unique_ptr<PreferencesStore> store;
    ManualClock clock;
    FakeViewerApi api;
    FakeViewerEngine engine;
    PlainLayout layout;
    // Collects the toasts the page raises; tests compare the last one.
    std::shared_ptr<RecordingWorkspaceNotifier> notifier =
        std::make_shared<RecordingWorkspaceNotifier>();
    // Mutable so the const helpers can query its modals.
    mutable Navigator navigator;
    // Deleted by the destructor before the members are destroyed.
    MultiConnectionPage* page = nullptr;
    int tabCounter = 0;
};

// Saves what the window shows when KIVO_SCREENSHOT_DIR names a folder.
void shot(QWidget* window, const QString& name) {
    // Screenshots are opt-in: without the variable, shot does nothing and adds no wait.
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QTest::qWait(600); // the fade and the dialog's entrance
        // Files land in that folder as workspace-<name>.png.
        window->grab().save(dir + QStringLiteral("/workspace-") + name + QStringLiteral(".png"));
    }
}

void tap(QWidget* widget) {
    // Clicks at the centre so that the press and release both land on the widget, which
    // TabActionButton needs before it counts a tap.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace

class TestMultiConnectionPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The footer stays hidden while a page lives and shows again once the inner scope deletes the
    // fixture. The start view has a 40-pixel bar, a 500 ms fade and three ad slots in this order.
    void startShowsTheDialogOnceAndHidesTheFooter() {
        {
            PageFixture f;
            QVERIFY(!isFooterVisible());
            QCOMPARE(f.page->fadeAnimation()->duration(), 500);
            QVERIFY(f.page->showsStartView());
            QCOMPARE(f.page->bar()->height(), 40);
            QStringList slotNames;
            for (AdSlot* slot : f.page->adSlots()) {
                slotNames.append(slot->slotName());
            }
            QCOMPARE(slotNames, QStringList({"viewer_top", "viewer_middle", "viewer_bottom"}));
            // The dialog opens by itself only on the first show.
            f.dismissFirstDialog();
            // Not again after the last tab goes.
            f.openTab();
            f.state().closeTab(f.state().tabs().first().id);
            QVERIFY(f.page->showsStartView());
            // Gives a dialog that would reopen time to appear before checking that none did.
            QTest::qWait(20);
            QCOMPARE(f.navigator.modalCount(), 0);
            // "Yeni Baglanti" opens it again.
            tap(f.page->newConnectionButton());
            QTRY_VERIFY(f.dialog());
        }
        QVERIFY(isFooterVisible());
    }

    // The code field keeps only ASCII digits, at most seven, shown grouped as 1 234 567; six
    // digits are refused on submit. The password keeps four characters and is trimmed, and an
    // all-blank password is refused. Digits from other scripts are dropped, not converted; kept,
    // they would have made 1 231 234.
    void dialogFieldsFilterAndSubmit_data() {
        QTest::addColumn<QString>("typedCode");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("shownCode");
        QTest::addColumn<QString>("tabPassword"); // empty: refused
        QTest::newRow("letters and an eighth digit") << "12a3-45678"
                                                     << "0042"
                                                     << "1 234 567"
                                                     << "0042";
        QTest::newRow("six digits") << "123456"
                                    << "0042"
                                    << "1 234 56"
                                    << "";
        QTest::newRow("blank password") << "1234567"
                                        << "   "
                                        << "1 234 567"
                                        << "";
        QTest::newRow("blanks around the password") << "1234567"
                                                    << " 42 "
                                                    << "1 234 567"
                                                    << "42";
        QTest::newRow("fifth character refused") << "1234567"
                                                 << "12345"
                                                 << "1 234 567"
                                                 << "1234";
        QTest::newRow("other script digits") << QString::fromUtf8("١٢٣1234567") << "0042"
                                             << "1 234 567"
                                             << "0042";
    }
    void dialogFieldsFilterAndSubmit() {
        QFETCH(QString, typedCode);
        QFETCH(QString, typedPassword);
        QFETCH(QString, shownCode);
        QFETCH(QString, tabPassword);
        PageFixture f;
        QTRY_VERIFY(f.dialog());
        NewConnectionDialog* dialog = f.dialog();
        // Other scripts' digits can only be pasted here.
        if (QString::fromLatin1(typedCode.toLatin1()) == typedCode) {
            QTest::keyClicks(dialog->codeField(), typedCode);
        } else {
            QApplication::clipboard()->setText(typedCode);
            dialog->codeField()->paste();
        }
        QCOMPARE(dialog->codeField()->text(), shownCode);
        QCOMPARE(dialog->codeField()->cursorPosition(), int(shownCode.size()));
        // An edit away from the end puts the caret at the end too.
        if (shownCode == QLatin1String("1 234 567")) {
            // Deleting the first digit of 1 234 567 regroups 234567 as 2 345 67 with the caret at
            // its end (8). Typing 1 at the front restores 1 234 567 with the caret at 9.
            dialog->codeField()->setCursorPosition(0);
            QTest::keyClick(dialog->codeField(), Qt::Key_Delete);
            QCOMPARE(dialog->codeField()->text(), QStringLiteral("2 345 67"));
            QCOMPARE(dialog->codeField()->cursorPosition(), 8);
            dialog->codeField()->setCursorPosition(0);
            QTest::keyClick(dialog->codeField(), Qt::Key_1);
            QCOMPARE(dialog->codeField()->text(), QStringLiteral("1 234 567"));
            QCOMPARE(dialog->codeField()->cursorPosition(), 9);
        }
        QTest::keyClicks(dialog->passwordField(), typedPassword);
        QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Password);
        // Submits through a tap so the button's own press-and-release handling runs.
        tap(dialog->connectButton());
        // The dialog closes after every submit.
        QTRY_COMPARE(f.navigator.modalCount(), 0);
        // On a refused submit there is no tab and a warning toast, and both fields keep what was
        // shown; the password field had already cut the typed text to four characters, hence
        // left(4).
        if (tabPassword.isEmpty()) {
            QVERIFY(f.state().tabs().isEmpty());
            QCOMPARE(f.notifier->toasts.last(),
                     qMakePair(Kind::warning, QStringLiteral("Kod ve sifre giriniz!")));
            // Both fields keep their text for the next opening.
            QCOMPARE(f.state().codeText(), shownCode);
            QCOMPARE(f.state().passwordText(), typedPassword.left(4));
            return;
        }
        // An accepted submit opens one tab with the code's digits only and the trimmed password,
        // and raises an info toast. It empties the password field and keeps the code. The bar
        // grows to 42 pixels, and the tab's controller gets the password.
        QCOMPARE(f.state().tabs().size(), 1);
        QCOMPARE(f.state().tabs().first().code, QStringLiteral("1234567"));
        QCOMPARE(f.state().tabs().first().password, tabPassword);
        QCOMPARE(f.notifier->toasts.last(),
                 qMakePair(Kind::info, QStringLiteral("Baglanti aciliyor...")));
        QVERIFY(f.state().passwordText().isEmpty());
        QCOMPARE(f.state().codeText(), shownCode);
        QCOMPARE(f.page->bar()->height(), 42);
        QVERIFY(!f.page->showsStartView());
        QCOMPARE(f.page->currentView()->controller().params().password, tabPassword);
    }

    void pastedCodeIsFilteredAndPasswordShows() {
        PageFixture f;
        QTRY_VERIFY(f.dialog());
        NewConnectionDialog* dialog = f.dialog();
        // Pasted text goes through the same filter as typed text.
        QApplication::clipboard()->setText(QStringLiteral("12a3-45678"));
        dialog->codeField()->setFocus();
        dialog->codeField()->paste();
        QCOMPARE(dialog->codeField()->text(), QStringLiteral("1 234 567"));
        dialog->eyeAction()->trigger();
        QCOMPARE(dialog->passwordField()->echoMode(), QLineEdit::Normal);
        // A new opening hides the password again and keeps the code.
        dialog->closeButton()->click();
        QTRY_COMPARE(f.navigator.modalCount(), 0);
        tap(f.page->newConnectionButton());
        QTRY_VERIFY(f.dialog());
        QCOMPARE(f.dialog()->passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(f.dialog()->codeField()->text(), QStringLiteral("1 234 567"));
    }

    // The ninth submit is refused with a warning. The dialog closes anyway and keeps the typed
    // password, and the code is still the one openTab set.
    void ninthTabIsRefused() {
        PageFixture f;
        f.dismissFirstDialog();
        for (int i = 0; i < 8; ++i) {
            f.openTab();
        }
        QCOMPARE(f.page->tabChips().size(), 8);
        tap(f.page->newConnectionButton());
        QTRY_VERIFY(f.dialog());
        QTest::keyClicks(f.dialog()->passwordField(), QStringLiteral("5555"));
        tap(f.dialog()->connectButton());
        QTRY_COMPARE(f.navigator.modalCount(), 0);
        QCOMPARE(f.state().tabs().size(), 8);
        QCOMPARE(f.notifier->toasts.last(),
                 qMakePair(Kind::warning, QStringLiteral("En fazla 8 eszamanli baglanti.")));
        QCOMPARE(f.state().passwordText(), QStringLiteral("5555"));
    }

    // Indices are positions among the four tabs A-D. Closing left of the selection keeps it.
    // Closing the selected tab selects the next one, or the new last tab when it was last.
    void closeTabSelection_data() {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("closed");
        QTest::addColumn<int>("expected"); // position among A-D before the close
        QTest::newRow("left of the selection keeps it") << 2 << 1 << 2;
        QTest::newRow("selected takes the next") << 2 << 2 << 3;
        QTest::newRow("selected last takes the new last") << 3 << 3 << 2;
        QTest::newRow("right of the selection changes nothing") << 1 << 3 << 1;
        QTest::newRow("first selected, first closed") << 0 << 0 << 1;
    }
    void closeTabSelection() {
        QFETCH(int, selected);
        QFETCH(int, closed);
        QFETCH(int, expected);
        PageFixture f;
        f.dismissFirstDialog();
        for (int i = 0; i < 4; ++i) {
            f.openTab();
        }
        const QStringList ids = f.tabIds();
        tap(f.page->chip(ids.at(selected)));
        QCOMPARE(f.selectedId(), ids.at(selected));
        // QPointers reveal whether a view or chip was deleted or replaced; the closed view is
        // deleted later, hence QTRY_VERIFY below.
        QPointer<ViewerSessionView> closedView = f.page->view(ids.at(closed));
        QHash<QString, QPointer<ViewerSessionView>> views;
        QHash<QString, QPointer<QWidget>> chips;
        for (const QString& id : ids) {
            views.insert(id, f.page->view(id));
            chips.insert(id, f.page->chip(id));
        }
        // Closes through the chip's own close action rather than through the state.
        tap(f.page->chip(ids.at(closed))->action(QStringLiteral("Sekmeyi Kapat")));
        QCOMPARE(f.selectedId(), ids.at(expected));
        QCOMPARE(f.page->currentView(), f.page->view(ids.at(expected)));
        // The closed tab's settings entry goes with it.
        QVERIFY(!f.state().settingsByTab().contains(ids.at(closed)));
        QTRY_VERIFY(closedView.isNull());
        // The other views and their chips were made once and live on.
        QCOMPARE(f.page->tabChips().size(), 3);
        for (const QString& id : ids) {
            if (id != ids.at(closed)) {
                QVERIFY(views.value(id));
                QCOMPARE(f.page->view(id), views.value(id).data());
                QCOMPARE(f.page->chip(id), chips.value(id).data());
            }
        }
    }

    void lastCloseReturnsTheStartView() {
        PageFixture f;
        f.dismissFirstDialog();
        f.openTab();
        f.openTab();
        QCOMPARE(f.page->bar()->height(), 42);
        // Closes every tab through the state. After the last one the page is back on the start
        // view with the 40-pixel bar, no tab controller and its caption.
        for (const QString& id : f.tabIds()) {
            f.state().closeTab(id);
        }
        QVERIFY(f.page->showsStartView());
        QCOMPARE(f.page->bar()->height(), 40);
        QVERIFY(!f.state().tabController());
        QVERIFY(f.page->caption()->isVisibleTo(f.page));
        QCOMPARE(f.page->caption()->text(), QStringLiteral("Viewer Paneli"));
        f.state().closeTab(QStringLiteral("unknown")); // no effect
    }

    // The newest tab is selected, so the first tab's view has never been current. Commands from
    // its chip still reach only its controller, and a command posted for an unknown id reaches
    // none.
    void tabCommandsReachOnlyTheirSession() {
        PageFixture f;
        f.dismissFirstDialog();
        f.openTab();
        f.openTab();
        const QStringList ids = f.tabIds();
        QCOMPARE(f.selectedId(), ids.at(1));
        QHash<QString, QList<ViewerSessionCommand>> run;
        for (const QString& id : ids) {
            QObject::connect(&f.page->view(id)->controller(),
                             &ViewerSessionController::viewerCommandRun, f.page,
                             [&run, id](ViewerSessionCommand c) { run[id].append(c); });
        }
        WorkspaceTabChip* first = f.page->chip(ids.at(0));
        tap(first->action(QStringLiteral("Dosya Gonder")));
        tap(first->action(QStringLiteral("Kaydi Baslat / Durdur")));
        // Commands are awaited with QTRY, so they may arrive after the taps return.
        postViewerCommand(QStringLiteral("unknown"), ViewerSessionCommand::sendFile);
        // The first tab's view was never shown, but its session runs and hears its commands.
        QTRY_COMPARE(run.value(ids.at(0)).size(), 2);
        QCOMPARE(run.value(ids.at(0)),
                 QList<ViewerSessionCommand>(
                     {ViewerSessionCommand::sendFile, ViewerSessionCommand::toggleRecord}));
        QVERIFY(run.value(ids.at(1)).isEmpty());
        QCOMPARE(f.selectedId(), ids.at(1));
    }

    // A chip's label is the grouped code, and it has five actions with 14.5-pixel icons in this
    // order and a width between 160 and 220. The bar's new-connection button is a TabActionButton
    // with an 18-pixel icon.
    void tabStripTexts() {
        PageFixture f;
        f.dismissFirstDialog();
        f.openTab(QStringLiteral("7654321"));
        WorkspaceTabChip* chip = f.page->tabChips().first();
        QCOMPARE(chip->label()->text(), QStringLiteral("7 654 321"));
        QStringList tooltips;
        for (TabActionButton* action : chip->actions()) {
            tooltips.append(action->tooltip());
            QCOMPARE(action->iconSize(), 14.5);
        }
        QCOMPARE(tooltips, QStringList({"Dosya Gonder", "Kaydi Baslat / Durdur",
                                        "Ayri Pencereye Tas", "Sekmeyi Kapat", "Ayarlar"}));
        QVERIFY(chip->width() >= 160 && chip->width() <= 220);
        auto* barNew = qobject_cast<TabActionButton*>(f.page->newConnectionButton());
        QVERIFY(barNew);
        QCOMPARE(barNew->tooltip(), QStringLiteral("Yeni Baglanti"));
        QCOMPARE(barNew->iconSize(), 18.0);
    }

    // The button scales to 1.07 on hover and 0.92 while pressed, and counts a tap on a release
    // after an uninterrupted press. Leaving while pressed clears pressed and hover, returns the
    // scale to 1.0 and cancels the tap.
    void tabActionButtonTapsOnlyWhenReleasedOnIt() {
        int taps = 0;
        TabActionButton button(
            QStringLiteral("Ayarlar"), QIcon(), [&taps] { ++taps; }, Qt::white,
            TabActionButton::kBarIconSize);
        button.show();
        // A synthetic enter event at (5, 5) sets hover without moving a real pointer.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(&button, &enter);
        QVERIFY(button.hovered());
        QCOMPARE(button.targetScale(), 1.07);
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(button.targetScale(), 0.92);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(taps, 1);
        // Pressed, then the pointer leaves: the tap is cancelled.
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&button, &leave);
        QVERIFY(!button.pressed() && !button.hovered());
        QCOMPARE(button.targetScale(), 1.0);
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        QCOMPARE(taps, 1);
    }

    void helpDialog() {
        PageFixture f;
        f.dismissFirstDialog();
        tap(f.page->helpButton());
        QTRY_COMPARE(f.navigator.modalCount(), 1);
        auto* help = f.modalContent<ViewerHelpDialog>();
        QVERIFY(help);
        // The help text label is found by its object name, helpText.
        QCOMPARE(help->findChild<QLabel*>(QStringLiteral("helpText"))->text(),
                 QStringLiteral("Bu sayfadan uzaktaki host cihaza baglanirsiniz.\n\n"
                                "- Yeni Baglanti ile kod ve sifre girilir.\n"
                                "- Baglanti kuruldugunda host ekranini gorursunuz.\n"
                                "- Kayit istegi geldiginde onay vererek kayda izin verirsiniz.\n"
                                "- Oturum kapatildiginda ilgili sekme sonlandirilir."));
        help->okButton()->click();
        QTRY_COMPARE(f.navigator.modalCount(), 0);
    }

    // Settings are stored per tab and pushed to that tab's controller; after the close, a late
    // update must not re-create the entry.
    void settingsReachTheTabsView() {
        PageFixture f;
        f.dismissFirstDialog();
        f.openTab();
        const QString id = f.tabIds().first();
        ConnectionSettings changed = f.state().settingsForTab(id);
        changed.autoReconnect = false;
        f.state().updateTabSettings(id, changed);
        QVERIFY(!f.page->view(id)->controller().autoReconnect());
        // A closed tab's late change leaves no entry behind.
        f.state().closeTab(id);
        f.state().updateTabSettings(id, changed);
        QVERIFY(f.state().settingsByTab().isEmpty());
    }

    // A favourite toggled on the card under the pointer: the card stays (with its hover) and
    // shows the new mark, and the next toggle takes the mark off again.
    void cardsFollowTheirRecordsInPlace() {
        PageFixture f;
        f.dismissFirstDialog();
        // Newest first: 7654321, recorded last, is the first card.
        f.record({QStringLiteral("1234567"), QStringLiteral("7654321")});
        ConnectionRecordsView* records = f.page->records();
        QTRY_COMPARE(records->cards().size(), 2);
        QPointer<SavedConnectionCard> card = records->cards().first();
        QPointer<SavedConnectionCard> other = records->cards().last();
        QCOMPARE(card->entry().code, QStringLiteral("7654321"));
        QTest::mouseMove(card->favouriteButton());
        QTRY_VERIFY(card->hovered());
        // Each toggle flushes deferred deletes before checking, so a card rebuilt by the change
        // would have nulled its QPointer. The same two cards must stay, in order, with the hover
        // kept and the mark and tooltip updated.
        for (const bool favourite : {true, false}) {
            QTest::mouseClick(card->favouriteButton(), Qt::LeftButton);
            QTRY_COMPARE(f.state().history().first().isFavorite, favourite);
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(card && other);
            QCOMPARE(records->cards(), (QList<SavedConnectionCard*>{card, other}));
            QVERIFY(card->hovered());
            QCOMPARE(card->entry().isFavorite, favourite);
            QCOMPARE(card->favouriteButton()->toolTip(),
                     favourite ? QStringLiteral("Favoriden cikar") : QStringLiteral("Favoriye al"));
        }
        // A record that goes takes its card; the other's card stays.
        QTest::mouseClick(other->removeButton(), Qt::LeftButton);
        // The removed record's card is deleted later, so the test waits for its QPointer to clear.
        QTRY_VERIFY(other.isNull());
        QCOMPARE(records->cards(), QList<SavedConnectionCard*>{card});
    }

    // Records start as a grid; the mode button switches to list rows and clears gridView in the
    // state.
    void recordsViewForms() {
        PageFixture f;
        f.dismissFirstDialog();
        f.record({QStringLiteral("1234567"), QStringLiteral("7654321")});
        ConnectionRecordsView* records = f.page->records();
        QCOMPARE(records->countLabel()->text(), QStringLiteral("2 kayit"));
        QCOMPARE(records->cards().size(), 2);
        QCOMPARE(records->cards().first()->entry().code, QStringLiteral("7654321"));
        records->viewModeButton()->click();
        QVERIFY(!f.state().gridView());
        QCOMPARE(records->listRows().size(), 2);
        // Typing in the search keeps the caret, also away from the end; a search that hides
        // all shows the empty text.
        records->searchField()->setFocus();
        // After zz the caret is at 2; typing z at position 1 leaves it at 2, right after the new
        // letter, not at the end (3).
        QTest::keyClicks(records->searchField(), QStringLiteral("zz"));
        QCOMPARE(records->searchField()->cursorPosition(), 2);
        records->searchField()->setCursorPosition(1);
        QTest::keyClick(records->searchField(), Qt::Key_Z);
        QCOMPARE(records->searchField()->text(), QStringLiteral("zzz"));
        QCOMPARE(records->searchField()->cursorPosition(), 2);
        QCOMPARE(records->countLabel()->text(), QStringLiteral("0 kayit"));
        QVERIFY(records->emptyState()->isVisibleTo(records));
        // End followed by three backspaces empties the search and brings both rows back.
        QTest::keyClick(records->searchField(), Qt::Key_End);
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(records->searchField(), Qt::Key_Backspace);
        }
        QCOMPARE(records->listRows().size(), 2);
        // Picking a record fills the code and asks for the password.
        auto* connect =
            records->listRows().last()->findChild<QToolButton*>(QStringLiteral("recordConnect"));
        connect->click();
        QTRY_VERIFY(f.dialog());
        QCOMPARE(f.dialog()->codeField()->text(), QStringLiteral("1 234 567"));
        QVERIFY(f.dialog()->passwordField()->text().isEmpty());
        QCOMPARE(f.notifier->toasts.last(),
                 qMakePair(Kind::warning, QStringLiteral("Sifre giriniz.")));
    }

    // A stored name or date is shown as written, in both forms, never read as markup.
    void storedTextsShowAsWritten() {
        // The stored history holds markup in the name and the date. Each must appear in a label
        // with exactly that text and the PlainText format, on the card and on the list row.
        PageFixture f(QStringLiteral(R"([{"code":"1234567","name":"<b>Ofis</b>",)"
                                     R"("date":"<i>2025-01-31</i>","isFavorite":false}])"));
        f.dismissFirstDialog();
        ConnectionRecordsView* records = f.page->records();
        QTRY_COMPARE(records->cards().size(), 1);
        // False when no label has exactly this text, or when the first label that does is not set
        // to PlainText.
        const auto shownAsWritten = [](QWidget* holder, const QString& text) {
            for (QLabel* label : holder->findChildren<QLabel*>()) {
                if (label->text() == text) {
                    return label->textFormat() == Qt::PlainText;
                }
            }
            return false;
        };
        for (const QString& text :
             {QStringLiteral("<b>Ofis</b>"), QStringLiteral("<i>2025-01-31</i>")}) {
            QVERIFY2(shownAsWritten(records->cards().first(), text), qPrintable(text));
        }
        records->viewModeButton()->click();
        QCOMPARE(records->listRows().size(), 1);
        for (const QString& text :
             {QStringLiteral("<b>Ofis</b>"), QStringLiteral("<i>2025-01-31</i>")}) {
            QVERIFY2(shownAsWritten(records->listRows().first(), text), qPrintable(text));
        }
    }

    // Writes screenshots of the main states and asserts only what it needs to reach them; skipped
    // when the variable is unset.
    void screenshots() {
        if (qEnvironmentVariableIsEmpty("KIVO_SCREENSHOT_DIR")) {
            QSKIP("set KIVO_SCREENSHOT_DIR to write the screenshots");
        }
        PageFixture f;
        f.dismissFirstDialog();
        f.record({QStringLiteral("1234567"), QStringLiteral("7654321"), QStringLiteral("5550123"),
                  QStringLiteral("9081726")});
        // Marks the third history entry as a favourite and waits for the task to finish, so the
        // grid shows a marked card.
        runTask(f.state().toggleHistoryFavourite(f.state().history().at(2)));
        shot(&f.navigator, QStringLiteral("start-grid"));
        f.state().setGridView(false);
        shot(&f.navigator, QStringLiteral("start-list"));
        f.state().setGridView(true);
        QTest::keyClicks(f.page->records()->searchField(), QStringLiteral("999"));
        shot(&f.navigator, QStringLiteral("start-search-empty"));
        f.page->records()->searchField()->clear();

        tap(f.page->newConnectionButton());
        QTRY_VERIFY(f.dialog());
        QTest::keyClicks(f.dialog()->codeField(), QStringLiteral("1234567"));
        QTest::keyClicks(f.dialog()->passwordField(), QStringLiteral("4821"));
        shot(&f.navigator, QStringLiteral("dialog-hidden"));
        f.dialog()->eyeAction()->trigger();
        shot(&f.navigator, QStringLiteral("dialog-shown"));
        f.dialog()->closeButton()->click();
        QTRY_COMPARE(f.navigator.modalCount(), 0);

        tap(f.page->helpButton());
        QTRY_VERIFY(f.modalContent<ViewerHelpDialog>());
        shot(&f.navigator, QStringLiteral("help"));
        f.modalContent<ViewerHelpDialog>()->okButton()->click();
        QTRY_COMPARE(f.navigator.modalCount(), 0);

        f.openTab(QStringLiteral("1234567"));
        f.openTab(QStringLiteral("7654321"));
        // Set before the third tab opens, so that tab's session fails validation and its view
        // reaches the error panel.
        f.api.validation = SessionValidation{QStringLiteral("sess-x"), false};
        f.openTab(QStringLiteral("5550123"));
        QTRY_COMPARE(f.page->currentView()->currentPanel(), ViewerSessionView::Panel::error);
        shot(&f.navigator, QStringLiteral("three-tabs"));
        // Five more tabs, coded 12345 followed by the index twice (1234500 to 1234544), bring the
        // count to eight.
        for (int i = 0; i < 5; ++i) {
            f.openTab(QStringLiteral("12345%1%1").arg(i));
        }
        shot(&f.navigator, QStringLiteral("eight-tabs"));

        // The settings action opens a separate top-level window. It is found by class name among
        // the visible top-level widgets and saved from there.
        tap(f.page->tabChips().first()->action(QStringLiteral("Ayarlar")));
        QTest::qWait(300);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->inherits("kivo::ConnectionSettingsDialog")) {
                shot(top, QStringLiteral("settings"));
                top->close();
            }
        }
    }
};

// Uses QTEST_MAIN because the page, clipboard and dialogs need a widget application.
QTEST_MAIN(TestMultiConnectionPage)
#include "tst_multiconnectionpage.moc"
