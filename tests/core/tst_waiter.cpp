// The waiter every coroutine wait goes through: it resumes its coroutine exactly once, also
// when what it watches is deleted first or reports twice before the resume runs.

#include "ManualClock.h"

#include "core/Async.h"
#include "core/Waiter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace kivo;
using namespace kivo::test;

namespace {

class Reporter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void reported(int value);
};

// Waits once on `reporter` and counts how often the coroutine went on past the wait; then
// waits on `finish`, which a stale resume of the first wait would end too early.
struct OneWait {
    int resumed = 0;
    int taken = 0;
    bool ended = false;
    Reporter finish;

    ~OneWait() {
        Q_EMIT finish.reported(0);
        QCoreApplication::processEvents();
    }

    void start(QPointer<Reporter> reporter, Clock* clock = nullptr) {
        startTask([this, reporter, clock]() -> QCoro::Task<> {
            Waiter wait;
            wait.on(reporter.data(), &Reporter::reported, [this](int value) { taken = value; });
            if (clock) {
                wait.after(std::chrono::seconds(5), *clock);
            }
            co_await wait;
            ++resumed;
            Waiter later;
            later.on(&finish, &Reporter::reported);
            co_await later;
            ended = true;
        });
    }
};

void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace

class TestWaiter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void resumesOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("taken");
        QTest::newRow("a report") << "report" << 7;
        QTest::newRow("two reports before the resume runs") << "twice" << 8;
        QTest::newRow("deleted while waited on") << "delete" << 0;
        // A dialog that deletes itself on close posts its deletion before it reports.
        QTest::newRow("deletion posted before the report") << "deleteLater" << 7;
    }
    void resumesOnce() {
        QFETCH(QString, how);
        QFETCH(int, taken);
        auto* reporter = new Reporter;
        OneWait wait;
        wait.start(reporter);
        settle();
        QCOMPARE(wait.resumed, 0);
        if (how == QLatin1String("report")) {
            Q_EMIT reporter->reported(7);
        } else if (how == QLatin1String("twice")) {
            Q_EMIT reporter->reported(7);
            Q_EMIT reporter->reported(8);
        } else if (how == QLatin1String("delete")) {
            delete std::exchange(reporter, nullptr);
        } else {
            reporter->deleteLater();
            Q_EMIT reporter->reported(7);
            reporter = nullptr;
        }
        // Never from inside the report: the reporter may be on its way out.
        QCOMPARE(wait.resumed, 0);
        settle();
        QCOMPARE(wait.resumed, 1);
        QCOMPARE(wait.taken, taken);
        if (reporter) {
            Q_EMIT reporter->reported(9);
            settle();
        }
        QCOMPARE(wait.resumed, 1);
        QVERIFY(!wait.ended);
        delete reporter;
    }

    void timesOutOnItsClock() {
        ManualClock clock;
        Reporter reporter;
        OneWait wait;
        wait.start(&reporter, &clock);
        clock.advance(std::chrono::milliseconds(4999));
        settle();
        QCOMPARE(wait.resumed, 0);
        clock.advance(std::chrono::milliseconds(1));
        settle();
        QCOMPARE(wait.resumed, 1);
        Q_EMIT reporter.reported(3);
        settle();
        QCOMPARE(wait.resumed, 1);
        QCOMPARE(wait.taken, 3); // taken while the waiter lives, but no second resume
    }

    void aWaiterThatWokeEarlyDoesNotSuspend() {
        bool passed = false;
        startTask([&passed]() -> QCoro::Task<> {
            Waiter gone;
            gone.on(static_cast<Reporter*>(nullptr), &Reporter::reported);
            co_await gone;
            Waiter woken;
            woken.wake();
            co_await woken;
            passed = true;
        });
        QVERIFY(passed);
    }
};

QTEST_GUILESS_MAIN(TestWaiter)
#include "tst_waiter.moc"
