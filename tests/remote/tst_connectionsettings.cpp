/*
 * Tests the ConnectionSettings value type without any GUI: the exact JSON of the defaults and of
 * edited copies, how profileOf classifies frame rate, scale and adaptive mode into a quality
 * profile, how applyQualityProfile writes a preset that classifies back to itself, and the text
 * names of the enums in both directions.
 */
#include "core/WireJson.h"
#include "remote/ConnectionSettings.h"

#include <QTest>

using namespace kivo;

// Needed so the profile enum can serve as a QTest data column and go through QFETCH.
Q_DECLARE_METATYPE(kivo::ConnectionQualityProfile)

class TestConnectionSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsExactJson();
    void profileOf_data();
    void profileOf();
    void profilePresets_data();
    void profilePresets();
    void copyWithKeepsOthers();
    void enumerationNames();
};

void TestConnectionSettings::defaultsExactJson() {
    // Compares bytes, so key order and the "1.0" form of whole doubles are part of the contract.
    QCOMPARE(
        toWire(defaultConnectionSettings().toJson()),
        QByteArray(
            R"({"fitContain":true,"pointerSpeed":1.0,"audioEnabled":true,"showRemoteCursor":true,"hideHostCursor":true,"relativeMouseMode":false,"relativePointerSensitivity":1.0,"scrollSensitivity":1.0,"suppressLocalShortcuts":true,"adaptiveQuality":true,"targetFps":60,"resolutionScale":1.0,"clipboardSyncMode":"bidirectional","autoAcceptFiles":false,"maxFileSizeMb":200,"audioQuality":"high","autoReconnect":true,"keepAliveSeconds":15})"));
    // copyWith hands a copy to the lambda and returns it edited; enum fields are written by value
    // name.
    const auto edited = defaultConnectionSettings().copyWith([](ConnectionSettings& s) {
        s.pointerSpeed = 1.25;
        s.clipboardSyncMode = ClipboardSyncMode::viewerToHost;
        s.audioQuality = AudioQualityProfile::low;
    });
    const QByteArray json = toWire(edited.toJson());
    QVERIFY(json.contains(R"("pointerSpeed":1.25,)"));
    QVERIFY(json.contains(R"("clipboardSyncMode":"viewerToHost",)"));
    QVERIFY(json.contains(R"("audioQuality":"low",)"));
}

// The rows pin the boundaries. 30 fps or scale 0.8 already count as fast. Quality needs adaptive
// off, and is reached at 60/1.0 and at 55/0.95. Adaptive on, 50 fps or scale 0.9 give balanced.
void TestConnectionSettings::profileOf_data() {
    QTest::addColumn<int>("fps");
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("adaptive");
    QTest::addColumn<ConnectionQualityProfile>("expected");
    using P = ConnectionQualityProfile;
    QTest::newRow("defaults: balanced (adaptive on)") << 60 << 1.0 << true << P::balanced;
    QTest::newRow("30 fps any scale") << 30 << 1.0 << false << P::fast;
    QTest::newRow("15 fps") << 15 << 0.4 << true << P::fast;
    QTest::newRow("scale 0.8") << 60 << 0.8 << false << P::fast;
    QTest::newRow("45 fps 0.9") << 45 << 0.9 << true << P::balanced;
    QTest::newRow("quality") << 60 << 1.0 << false << P::quality;
    QTest::newRow("55 fps 0.95 off") << 55 << 0.95 << false << P::quality;
    QTest::newRow("50 fps off") << 50 << 1.0 << false << P::balanced;
    QTest::newRow("scale 0.9 off") << 60 << 0.9 << false << P::balanced;
}

void TestConnectionSettings::profileOf() {
    QFETCH(int, fps);
    QFETCH(double, scale);
    QFETCH(bool, adaptive);
    QFETCH(ConnectionQualityProfile, expected);
    const auto settings = defaultConnectionSettings().copyWith([&](ConnectionSettings& s) {
        s.targetFps = fps;
        s.resolutionScale = scale;
        s.adaptiveQuality = adaptive;
    });
    QCOMPARE(kivo::profileOf(settings), expected);
}

void TestConnectionSettings::profilePresets_data() {
    QTest::addColumn<ConnectionQualityProfile>("profile");
    QTest::newRow("fast") << ConnectionQualityProfile::fast;
    QTest::newRow("balanced") << ConnectionQualityProfile::balanced;
    QTest::newRow("quality") << ConnectionQualityProfile::quality;
}

// Choosing a profile writes values that show that same profile.
void TestConnectionSettings::profilePresets() {
    QFETCH(ConnectionQualityProfile, profile);
    // Round trip: each preset applied to the defaults classifies back as that same profile.
    const auto settings = applyQualityProfile(defaultConnectionSettings(), profile);
    QCOMPARE(kivo::profileOf(settings), profile);
}

void TestConnectionSettings::copyWithKeepsOthers() {
    const auto base = defaultConnectionSettings().copyWith([](ConnectionSettings& s) {
        s.maxFileSizeMb = 300;
        s.fitContain = false;
    });
    // The base differs from the defaults in two fields, so the checks show that a preset keeps
    // every field it does not set.
    const auto quality = applyQualityProfile(base, ConnectionQualityProfile::quality);
    QCOMPARE(quality.maxFileSizeMb, 300);
    QVERIFY(!quality.fitContain);
    // The quality preset turns adaptive off and sets 60 fps, full scale and high audio.
    QVERIFY(!quality.adaptiveQuality);
    QCOMPARE(quality.targetFps, 60);
    QCOMPARE(quality.resolutionScale, 1.0);
    QCOMPARE(quality.audioQuality, AudioQualityProfile::high);
    const auto fast = applyQualityProfile(base, ConnectionQualityProfile::fast);
    // The fast preset sets 30 fps, scale 0.75 and low audio, and keeps adaptive on.
    QCOMPARE(fast.targetFps, 30);
    QCOMPARE(fast.resolutionScale, 0.75);
    QCOMPARE(fast.audioQuality, AudioQualityProfile::low);
    QVERIFY(fast.adaptiveQuality);
    // operator== compares values, so a copy with an empty edit equals its source.
    QVERIFY(!(fast == base));
    QVERIFY(base == base.copyWith([](ConnectionSettings&) {}));
}

void TestConnectionSettings::enumerationNames() {
    // enumText gives "Type.value". The FromName parsers are case-sensitive and give an empty
    // optional for an unknown name.
    QCOMPARE(enumText(ConnectionQualityProfile::fast),
             QStringLiteral("ConnectionQualityProfile.fast"));
    QCOMPARE(enumText(ClipboardSyncMode::hostToViewer),
             QStringLiteral("ClipboardSyncMode.hostToViewer"));
    QCOMPARE(enumText(AudioQualityProfile::medium), QStringLiteral("AudioQualityProfile.medium"));
    QCOMPARE(clipboardSyncModeFromName(QStringLiteral("disabled")), ClipboardSyncMode::disabled);
    QVERIFY(!clipboardSyncModeFromName(QStringLiteral("Disabled")).has_value());
    QCOMPARE(audioQualityProfileFromName(QStringLiteral("medium")), AudioQualityProfile::medium);
}

QTEST_GUILESS_MAIN(TestConnectionSettings)
#include "tst_connectionsettings.moc"
