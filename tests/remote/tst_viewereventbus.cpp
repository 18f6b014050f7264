/*
 * Checks the viewer event bus. A posted command is never delivered during the post; it arrives on
 * a later event-loop turn, in posting order, to subscribers that already existed when it was
 * posted and are still subscribed at delivery. "lost" and "1" therefore miss the later
 * subscribers.
 */
#include "remote/ViewerEventBus.h"

#include <QCoreApplication>
#include <QTest>

using namespace kivo;

class TestViewerEventBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void deliversLaterInPostingOrderToCurrentSubscribers() {
        std::vector<QString> seen;
        postViewerCommand("lost", ViewerSessionCommand::sendFile); // nobody listens yet
        auto a = viewerEvents().subscribe([&](const ViewerSessionEvent& e) {
            seen.push_back("a:" + e.tabId);
            // A post from a handler waits for the next turn.
            if (e.tabId == "1")
                postViewerCommand("3", ViewerSessionCommand::toggleRecord);
        });
        postViewerCommand("1", ViewerSessionCommand::sendFile);
        auto b = viewerEvents().subscribe(
            [&](const ViewerSessionEvent& e) { seen.push_back("b:" + e.tabId); });
        postViewerCommand("2", ViewerSessionCommand::toggleRecord);
        QVERIFY(seen.empty()); // never synchronous
        // The first turn delivers 1 and 2. The handler posts 3 during that turn, and 3 is
        // delivered only on the second turn, so both calls are needed.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const std::vector<QString> expected{"a:1", "a:2", "b:2", "a:3", "b:3"};
        QCOMPARE(seen, expected);
    }

    void cancelledSubscriptionHearsNothing() {
        int calls = 0;
        auto sub = viewerEvents().subscribe([&](const ViewerSessionEvent&) { ++calls; });
        // The subscriber count is process-wide and other tests may leave listeners, so the check
        // uses the difference rather than an absolute number.
        const int before = viewerEvents().subscriberCount();
        postViewerCommand("x", ViewerSessionCommand::sendFile);
        sub.reset(); // cancelled after the post, before delivery
        QCOMPARE(viewerEvents().subscriberCount(), before - 1);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestViewerEventBus)
#include "tst_viewereventbus.moc"
