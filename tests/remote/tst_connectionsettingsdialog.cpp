/*
 * Widget tests for ConnectionSettingsDialog, which edits one tab's settings in a working copy and
 * passes the tab id and the whole updated settings to a callback after each change. Controls are
 * found by object name ("segment.<group>.<index>", "slider.<field>", "title.<field>",
 * "value.<field>", "switch.<field>"), so renaming a control breaks these tests. A Recorder gathers
 * the callback's calls. The tests check the initial labels, quality-profile segments, the
 * step-to-value mapping of the sliders, when the wheel reaches a slider, switches and segments,
 * and a screenshot that can be saved on request.
 */
#include "remote/views/ConnectionSettingsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

using namespace kivo;

namespace {

// The callback captures this, so a Recorder must outlive the dialog; each test declares it before
// the dialog for that reason.
struct Recorder {
    QList<std::pair<QString, ConnectionSettings>> updates;
    ConnectionSettingsDialog::UpdateTabSettings callback() {
        return [this](const QString& tab, const ConnectionSettings& s) {
            updates.append({tab, s});
        };
    }
};

// Stops the whole test run with qFatal when no child has that name, instead of handing back a null
// pointer.
template <typename T> T* child(QWidget& dialog, const QString& name) {
    T* found = dialog.findChild<T*>(name);
    if (!found) {
        qFatal("no child %s", qPrintable(name));
    }
    return found;
}

QString text(QWidget& dialog, const QString& name) {
    return child<QLabel>(dialog, name)->text();
}

bool checked(QWidget& dialog, const QString& name) {
    return child<QAbstractButton>(dialog, name)->isChecked();
}

} // namespace

class TestConnectionSettingsDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsDefaults();
    void qualityProfileWritesFourFields();
    void sliderStepsAndLabels();
    void wheelScrollsUnlessSliderHasFocus();
    void sizeSliderKeepsValueUntilMoved();
    void switchesAndSegments();
    void screenshot();
};

void TestConnectionSettingsDialog::showsDefaults() {
    Recorder recorder;
    // With no settings given, the dialog shows the defaults.
    ConnectionSettingsDialog dialog(QStringLiteral("tab-1"), QStringLiteral("1234567"),
                                    std::nullopt, recorder.callback());
    // A seven-digit code is shown in the title spaced 3 and 4.
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Baglanti Ayarlari (1 234 567)"));
    QVERIFY(checked(dialog, QStringLiteral("segment.profile.1"))); // "Dengeli"
    QCOMPARE(child<QAbstractButton>(dialog, QStringLiteral("segment.profile.1"))->text(),
             QStringLiteral("Dengeli"));
    QCOMPARE(text(dialog, QStringLiteral("title.targetFps")), QStringLiteral("Hedef FPS (60)"));
    QCOMPARE(text(dialog, QStringLiteral("value.targetFps")), QStringLiteral("60"));
    QCOMPARE(text(dialog, QStringLiteral("title.resolutionScale")),
             QStringLiteral("Cozunurluk Olcegi (100%)"));
    QCOMPARE(text(dialog, QStringLiteral("title.pointerSpeed")),
             QStringLiteral("Fare Hiz (1.00x)"));
    QCOMPARE(text(dialog, QStringLiteral("value.scrollSensitivity")), QStringLiteral("1.00x"));
    QCOMPARE(text(dialog, QStringLiteral("title.maxFileSizeMb")),
             QStringLiteral("Maksimum Dosya Boyutu (200 MB)"));
    QCOMPARE(text(dialog, QStringLiteral("value.keepAliveSeconds")), QStringLiteral("15 sn"));
    QCOMPARE(text(dialog, QStringLiteral("title.keepAliveSeconds")),
             QStringLiteral("Keepalive Suresi (15 sn, 0 = kapali)"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("clipboardModeLine"))->text(),
             QStringLiteral("Pano Modu: Cift Yon"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("audioProfileLine"))->text(),
             QStringLiteral("Ses Profili: Yuksek"));
    QVERIFY(checked(dialog, QStringLiteral("segment.fit.0")));
    QVERIFY(checked(dialog, QStringLiteral("switch.hideHostCursor")));
    QVERIFY(!checked(dialog, QStringLiteral("switch.relativeMouseMode")));
    // Building the dialog makes no callback.
    QVERIFY(recorder.updates.isEmpty());
    // A code that is not seven digits stays as it is; peer texts are plain.
    ConnectionSettingsDialog odd(QStringLiteral("t"), QStringLiteral("<b>12</b>"), std::nullopt,
                                 {});
    QCOMPARE(odd.windowTitle(), QStringLiteral("Baglanti Ayarlari (<b>12</b>)"));
    // Plain text format, so markup in a code is shown literally rather than rendered.
    QCOMPARE(child<QLabel>(odd, QStringLiteral("dialogTitle"))->textFormat(), Qt::PlainText);
}

void TestConnectionSettingsDialog::qualityProfileWritesFourFields() {
    Recorder recorder;
    // maxFileSizeMb is changed beforehand, to show that choosing a profile leaves that field
    // alone.
    const auto start =
        defaultConnectionSettings().copyWith([](ConnectionSettings& s) { s.maxFileSizeMb = 300; });
    ConnectionSettingsDialog dialog(QStringLiteral("tab-1"), QStringLiteral("1234567"), start,
                                    recorder.callback());
    // One click gives one update, with the preset's four fields set and the rest carried over.
    child<QAbstractButton>(dialog, QStringLiteral("segment.profile.2"))->click(); // "Kalite"
    QCOMPARE(recorder.updates.size(), 1);
    const auto& [tab, settings] = recorder.updates[0];
    QCOMPARE(tab, QStringLiteral("tab-1"));
    QVERIFY(!settings.adaptiveQuality);
    QCOMPARE(settings.targetFps, 60);
    QCOMPARE(settings.resolutionScale, 1.0);
    QCOMPARE(settings.audioQuality, AudioQualityProfile::high);
    QCOMPARE(settings.maxFileSizeMb, 300);
    QVERIFY(checked(dialog, QStringLiteral("segment.profile.2")));
    QVERIFY(!checked(dialog, QStringLiteral("switch.adaptiveQuality")));
    // A second preset also refreshes the dependent labels: the scale title shows 75% and the audio
    // line shows low.
    child<QAbstractButton>(dialog, QStringLiteral("segment.profile.0"))->click(); // "Hizli"
    QCOMPARE(dialog.workingCopy().targetFps, 30);
    QCOMPARE(dialog.workingCopy().resolutionScale, 0.75);
    QCOMPARE(text(dialog, QStringLiteral("title.resolutionScale")),
             QStringLiteral("Cozunurluk Olcegi (75%)"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("audioProfileLine"))->text(),
             QStringLiteral("Ses Profili: Dusuk"));
}

void TestConnectionSettingsDialog::wheelScrollsUnlessSliderHasFocus() {
    Recorder recorder;
    ConnectionSettingsDialog dialog(QStringLiteral("t"), QStringLiteral("1234567"), std::nullopt,
                                    recorder.callback());
    // The dialog must be shown and exposed before focus and wheel delivery behave as they do for a
    // user.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* fps = child<QSlider>(dialog, QStringLiteral("slider.targetFps"));
    const int fpsBefore = fps->value();
    // True when the slider took the notch; false leaves it to the dialog's scrolling.
    auto wheelDown = [&] {
        // A single notch down (angle delta -120) at the slider's centre, sent straight to the
        // slider; the return value is whether the slider accepted it.
        const QPoint at = fps->rect().center();
        QWheelEvent event(at, fps->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(fps, &event);
        return event.isAccepted();
    };
    // Without focus the slider ignores the wheel: its value is unchanged and no update is sent.
    QVERIFY(!wheelDown());
    QCOMPARE(fps->value(), fpsBefore);
    QVERIFY(recorder.updates.isEmpty());
    // Once the user focused it, the slider takes the wheel.
    fps->setFocus();
    // Focus can arrive only after events are processed, so this polls instead of checking once.
    QTRY_VERIFY(fps->hasFocus());
    // With focus the notch is taken, the value moves and exactly one update follows.
    QVERIFY(wheelDown());
    QVERIFY(fps->value() != fpsBefore);
    QCOMPARE(recorder.updates.size(), 1);
}

void TestConnectionSettingsDialog::sliderStepsAndLabels() {
    Recorder recorder;
    ConnectionSettingsDialog dialog(QStringLiteral("t"), QStringLiteral("1234567"), std::nullopt,
                                    recorder.callback());
    auto* fps = child<QSlider>(dialog, QStringLiteral("slider.targetFps"));
    // Ten steps, 0 to 9, each worth 5 fps starting at 15, so the range is 15 to 60 fps.
    QCOMPARE(fps->maximum(), 9);
    fps->setValue(3); // 15 + 3 * 5
    QCOMPARE(recorder.updates.size(), 1);
    QCOMPARE(dialog.workingCopy().targetFps, 30);
    QVERIFY(checked(dialog, QStringLiteral("segment.profile.0"))); // 30 fps shows "Hizli"
    fps->setValue(6); // 45 fps with scale 0.9 shows "Dengeli"
    // Resolution step 5 means 0.9, which with 45 fps selects the balanced segment.
    child<QSlider>(dialog, QStringLiteral("slider.resolutionScale"))->setValue(5);
    QCOMPARE(dialog.workingCopy().targetFps, 45);
    // Compared with a tolerance because the scale is a double worked out from the step.
    QVERIFY(std::abs(dialog.workingCopy().resolutionScale - 0.9) < 1e-9);
    QVERIFY(checked(dialog, QStringLiteral("segment.profile.1")));
    QCOMPARE(text(dialog, QStringLiteral("value.resolutionScale")), QStringLiteral("90%"));
    // Each step is one new value handed over.
    auto* speed = child<QSlider>(dialog, QStringLiteral("slider.pointerSpeed"));
    // Each move to a new step sends exactly one update, three for steps 4 to 6, and step 6 shows
    // 1.30x.
    QCOMPARE(speed->maximum(), 10);
    const int before = recorder.updates.size();
    for (int step = 4; step <= 6; ++step) {
        speed->setValue(step);
    }
    QCOMPARE(recorder.updates.size(), before + 3);
    QCOMPARE(text(dialog, QStringLiteral("title.pointerSpeed")),
             QStringLiteral("Fare Hiz (1.30x)"));
    // These maxima fix how many steps the relative pointer and scroll sliders have.
    QCOMPARE(child<QSlider>(dialog, QStringLiteral("slider.relativePointerSensitivity"))->maximum(),
             23);
    QCOMPARE(child<QSlider>(dialog, QStringLiteral("slider.scrollSensitivity"))->maximum(), 28);
    auto* keepAlive = child<QSlider>(dialog, QStringLiteral("slider.keepAliveSeconds"));
    // Thirteen positions; step 0 means 0 seconds, which the title describes as off.
    QCOMPARE(keepAlive->maximum(), 12);
    keepAlive->setValue(0);
    QCOMPARE(dialog.workingCopy().keepAliveSeconds, 0);
    QCOMPARE(text(dialog, QStringLiteral("value.keepAliveSeconds")), QStringLiteral("0 sn"));
}

void TestConnectionSettingsDialog::sizeSliderKeepsValueUntilMoved() {
    Recorder recorder;
    ConnectionSettingsDialog dialog(QStringLiteral("t"), QStringLiteral("1234567"), std::nullopt,
                                    recorder.callback());
    auto* size = child<QSlider>(dialog, QStringLiteral("slider.maxFileSizeMb"));
    // Steps 18, 19 and 20 give 191, 201 and 211 MB, so the default 200 sits between steps. It is
    // kept and shown as 200 MB until the slider moves.
    QCOMPARE(size->maximum(), 101);
    QCOMPARE(text(dialog, QStringLiteral("value.maxFileSizeMb")), QStringLiteral("200 MB"));
    // Building the dialog with 200 MB neither snaps the value nor sends an update.
    QVERIFY(recorder.updates.isEmpty());
    size->setValue(18);
    QCOMPARE(dialog.workingCopy().maxFileSizeMb, 191);
    size->setValue(19);
    QCOMPARE(dialog.workingCopy().maxFileSizeMb, 201);
    size->setValue(20);
    QCOMPARE(dialog.workingCopy().maxFileSizeMb, 211);
    // The top step maps to 1024 MB.
    size->setValue(101);
    QCOMPARE(dialog.workingCopy().maxFileSizeMb, 1024);
}

void TestConnectionSettingsDialog::switchesAndSegments() {
    Recorder recorder;
    ConnectionSettingsDialog dialog(QStringLiteral("t"), QStringLiteral("1234567"), std::nullopt,
                                    recorder.callback());
    // Fit segment 1 clears fitContain, the cursor switch turns hideHostCursor off, clipboard
    // segment 2 selects hostToViewer, and audio segment 1 selects medium.
    child<QAbstractButton>(dialog, QStringLiteral("segment.fit.1"))->click(); // "Doldur"
    QVERIFY(!recorder.updates.last().second.fitContain);
    child<QAbstractButton>(dialog, QStringLiteral("switch.hideHostCursor"))->click();
    QVERIFY(!recorder.updates.last().second.hideHostCursor);
    child<QAbstractButton>(dialog, QStringLiteral("segment.clipboard.2"))->click();
    QCOMPARE(recorder.updates.last().second.clipboardSyncMode, ClipboardSyncMode::hostToViewer);
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("clipboardModeLine"))->text(),
             QStringLiteral("Pano Modu: Host -> Viewer"));
    child<QAbstractButton>(dialog, QStringLiteral("segment.audio.1"))->click();
    QCOMPARE(recorder.updates.last().second.audioQuality, AudioQualityProfile::medium);
    // Four clicks, four updates.
    QCOMPARE(recorder.updates.size(), 4);
    // Every update is the whole value, earlier edits included.
    QVERIFY(!recorder.updates.last().second.fitContain);
    QVERIFY(!recorder.updates.last().second.hideHostCursor);
    // The close button accepts the dialog.
    child<QAbstractButton>(dialog, QStringLiteral("closeButton"))->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void TestConnectionSettingsDialog::screenshot() {
    ConnectionSettingsDialog dialog(QStringLiteral("t"), QStringLiteral("1234567"), std::nullopt,
                                    {});
    // Tall enough to show every section in the grab.
    dialog.resize(680, 1500);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QPixmap shot = dialog.grab();
    QVERIFY(!shot.isNull());
    // The image is saved only when this variable names a directory; otherwise the test just checks
    // that grabbing works.
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QVERIFY(shot.save(QDir(dir).filePath(QStringLiteral("connection-settings-dialog.png"))));
    }
}

QTEST_MAIN(TestConnectionSettingsDialog)
#include "tst_connectionsettingsdialog.moc"
