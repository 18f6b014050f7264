/*
 * Exercises the host session controller's consent rules for incoming files and recording requests,
 * and the order of its teardown messages. Each test builds its own HostFixture, brings it to a
 * session or a share with the fixture's helpers, and feeds peer messages in through the fake data
 * channel or the fake signaling channel. It then checks what those fakes recorded: dialogs asked,
 * messages sent, events in order, closes and recorder stops. The viewer's approval has to come
 * before its requests are asked, so the order of openSession, request and deliver calls is part of
 * what each test checks.
 */
#include "HostSessionFixture.h"

#include "core/Async.h"

#include <QTest>

using namespace kivo;
using namespace kivo::test;

// Files, clipboard and recording as the host controller wires them.
class TestHostFeatures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void hostAsksEvenWhenTheViewerAutoAccepts();
    void recordRequestFromAPeerNotLetIn();
    void recordRequestWithAMistypedIdIsDropped();
    void teardownWhileRecordingTellsTheViewerFirst();
};

// The autoAcceptFiles setting is read back as stored, but the offer still reaches the fake dialog.
// The fake answers no, so the file-decision carries accepted:false, which shows the dialog's
// answer rules and not the setting.
void TestHostFeatures::hostAsksEvenWhenTheViewerAutoAccepts() {
    HostFixture f;
    f.connectShare();
    f.controller->applySessionSettings(
        QJsonDocument::fromJson(R"({"autoAcceptFiles":true})").object());
    QVERIFY(f.controller->autoAcceptFiles()); // kept, but not used for consent
    auto* files = static_cast<FakeDataChannel*>(f.controller->filesChannel());
    files->open();
    f.dialogs->session.offerAnswer = false;
    files->receive(R"({"type":"file-offer","id":"o1","name":"a.txt","size":3})");
    f.settle();
    QCOMPARE(f.dialogs->session.offers.size(), 1);
    QCOMPARE(files->sentTexts.last(),
             QByteArray(R"({"type":"file-decision","id":"o1","accepted":false})"));
}

// With only openSession, no viewer is approved, so the request gets an automatic refusal with a
// reason and the dialog count stays at 0. After request() approves the viewer and sharing starts,
// the same kind of request opens the dialog once.
void TestHostFeatures::recordRequestFromAPeerNotLetIn() {
    HostFixture f;
    f.openSession(); // a session, but no viewer approved
    f.deliver(R"({"type":"record-request","requestId":"9","by":"viewer","message":"x"})");
    QCOMPARE(f.dialogs->session.recordingAsked, 0);
    const WireJson decision = f.signaling->lastSent(QStringLiteral("record-decision"));
    QCOMPARE(
        QString::fromStdString(decision.dump()),
        QStringLiteral(
            R"({"type":"record-decision","requestId":"9","approved":false,"by":"host","reason":"Host kayit izni vermedi."})"));
    // Once the viewer is approved and shared to, its request is asked.
    f.request();
    QVERIFY(f.controller->sharing());
    f.deliver(R"({"type":"record-request","requestId":"10","by":"viewer","message":"x"})");
    QCOMPARE(f.dialogs->session.recordingAsked, 1);
}

// Three requestIds of the wrong JSON type (a number, an array and null) must each be dropped
// quietly: nothing reaches the uncaught-error handler, no dialog opens and no record-decision is
// sent.
void TestHostFeatures::recordRequestWithAMistypedIdIsDropped() {
    QStringList uncaught;
    setUncaughtErrorHandler(
        [&uncaught](std::exception_ptr error) { uncaught.append(describeException(error)); });
    HostFixture f;
    f.connectShare();
    for (const char* request : {R"({"type":"record-request","requestId":5,"by":"viewer"})",
                                R"({"type":"record-request","requestId":["9"],"by":"viewer"})",
                                R"({"type":"record-request","requestId":null,"by":"viewer"})"}) {
        f.deliver(request);
    }
    f.settle();
    // Cleared before the checks, because the handler captures the local list by reference and
    // would write into it after this test has returned.
    setUncaughtErrorHandler({});
    QCOMPARE(uncaught, QStringList());
    QCOMPARE(f.dialogs->session.recordingAsked, 0);
    QCOMPARE(f.signaling->count(QStringLiteral("record-decision")), 0);
}

// A host-started recording: toggleRecording sends a record-request and marks it pending, and the
// approval sent back reuses the requestId read from what the fake saw. Stopping the share must
// then tell the viewer the recording stopped while the channel can still carry it.
void TestHostFeatures::teardownWhileRecordingTellsTheViewerFirst() {
    HostFixture f;
    f.connectShare();
    f.controller->toggleRecording();
    f.settle();
    QVERIFY(f.controller->recordRequestPending());
    const QString id = QString::fromStdString(
        f.signaling->lastSent(QStringLiteral("record-request")).value("requestId", std::string()));
    f.signaling->deliver(
        QJsonDocument::fromJson(
            QStringLiteral(R"({"type":"record-decision","requestId":"%1","approved":true})")
                .arg(id)
                .toUtf8())
            .object());
    f.settle();
    QVERIFY(f.controller->recording());
    const int closesBefore = f.signaling->closeCount;
    // Passing true to stopSharing is what this test treats as a teardown; the checks below run
    // only after the task has finished.
    runTask(f.controller->stopSharing(true));
    // Sent while the channel was open, right before its close.
    const QStringList& events = f.signaling->events;
    // Only the last two events are compared, so the record-state send must come directly before
    // the close, with nothing in between.
    QCOMPARE(events.mid(events.size() - 2),
             (QStringList{QStringLiteral("send:record-state"), QStringLiteral("close")}));
    QVERIFY(f.signaling->sentAfterClose.isEmpty());
    QCOMPARE(QString::fromStdString(f.signaling->lastSent(QStringLiteral("record-state")).dump()),
             QStringLiteral(R"({"type":"record-state","state":"stopped","by":"host"})"));
    QCOMPARE(f.signaling->closeCount, closesBefore + 1);
    // The fake recorder is stopped exactly once, even though both the teardown and the
    // record-state path end the recording.
    QCOMPARE(f.engine.recorderStops, 1);
    QVERIFY(!f.controller->recording());
}

QTEST_GUILESS_MAIN(TestHostFeatures)
#include "tst_hostfeatures.moc"
