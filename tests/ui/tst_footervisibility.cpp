/*
 * Checks that footer visibility is process-wide state that starts visible and emits changed only
 * when the value really changes.
 */
#include "ui/FooterVisibility.h"

#include <QSignalSpy>
#include <QTest>

using namespace kivo;

class TestFooterVisibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startsVisibleAndTellsOnlyChanges() {
        QVERIFY(isFooterVisible());
        QSignalSpy spy(&footerVisibility(), &FooterVisibility::changed);
        // Setting the current value emits nothing; two falses in a row emit once, and the return
        // to true emits a second time.
        setFooterVisible(true);
        QCOMPARE(spy.size(), 0);
        setFooterVisible(false);
        setFooterVisible(false);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toBool(), false);
        QVERIFY(!isFooterVisible()); // a frame made now starts hidden
        setFooterVisible(true);
        QCOMPARE(spy.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestFooterVisibility)
#include "tst_footervisibility.moc"
