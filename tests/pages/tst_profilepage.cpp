// The profile page: what the token's claims and the stored name show, and the local photo
// with files that do not decode.

#include "PagesFixture.h"
#include "core/Async.h"
#include "pages/PhotoFileDialog.h"
#include "pages/ProfilePage.h"
#include "remote/FileDialogDriver.h"

#include <QCoroSignal>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QToolButton>

using namespace kivo;

namespace {

QString tokenWithPayload(const QByteArray& payload) {
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.") +
           QString::fromLatin1(
               payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
           QStringLiteral(".c2ln");
}

// Bitwise CRC-32 with the reflected polynomial PNG uses for chunk checks; 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is XORed in only for odd
// values, without a branch.
quint32 crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Writes the most significant byte first, as PNG lengths and sizes need: 13 becomes 00 00 00 0D.
void appendBigEndian(QByteArray& out, quint32 value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.append(char((value >> shift) & 0xFF));
    }
}

// A PNG whose header announces `side` x `side` pixels and whose image data is missing.
QByteArray pngHeaderOnly(quint32 side) {
    // The eight-byte PNG signature; nothing follows the IHDR chunk, so a decoder can read the size
    // from the header but finds no pixel data.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The chunk type sits at the front of ihdr because the chunk's CRC covers the type and the
    // data together.
    QByteArray ihdr("IHDR");
    appendBigEndian(ihdr, side);
    appendBigEndian(ihdr, side);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    // The length counts the data only, not the type: 4 + 4 + 5 = 13.
    appendBigEndian(png, 13);
    png.append(ihdr);
    appendBigEndian(png, crc32(ihdr));
    return png;
}

// A picker that answers only when the test says so.
class HeldPicker : public QObject, public ProfilePhotoPicker {
    Q_OBJECT
public:
    // Stays empty unless a test sets it, so a plain release acts as a cancelled choice.
    std::optional<QString> answer;
    // Suspends on released, so the store stays in the middle of a pick until the test emits that
    // signal.
    QCoro::Task<std::optional<QString>> pickImageFile() override {
        co_await qCoro(this, &HeldPicker::released);
        co_return answer;
    }
Q_SIGNALS:
    void released();
};

} // namespace

// A new fixture is built for each test in init, while m_dir lives as long as the test object and
// holds the photos and broken files the tests write.
class TestProfilePage : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;
    QTemporaryDir m_dir;

    // Builds the page on the AuthStore from the service locator and pushes it onto the fixture's
    // navigator, so it shows whatever the store holds at that moment.
    ProfilePage* open() {
        auto* page = new ProfilePage(ServiceLocator::instance().get<AuthStore>());
        f->navigator->push(page);
        return page;
    }
    // Draws a 240 by 160 image with a white circle of radius 30 centred at x 100, left of the
    // middle at x 120, and saves it in the test's temporary folder; the suffix of name picks the
    // file format, and the returned path is what the picker hands back or the store keeps.
    QString photo(const QString& name, const QColor& color) {
        // Wider than high with a mark left of centre, so a stretched or uncropped photo shows.
        QImage image(240, 160, QImage::Format_RGB32);
        image.fill(color);
        QPainter painter(&image);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(100, 80), 30, 30);
        painter.end();
        const QString path = m_dir.filePath(name);
        image.save(path);
        return path;
    }
    // Writes raw bytes without decoding or checking them, for files that must fail to load as
    // images.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        return path;
    }
    // A nullopt removes the preference key rather than storing an empty string, so "no stored
    // name" and "a stored empty name" stay different cases. The store's reload is started here and
    // not awaited.
    void storeProfile(std::optional<QString> name, std::optional<QString> photoPath) {
        PreferencesStore& prefs = obtainPreferences();
        if (name) {
            prefs.setString(QLatin1StringView(prefkeys::fullName), *name);
        } else {
            prefs.remove(QLatin1StringView(prefkeys::fullName));
        }
        if (photoPath) {
            prefs.setString(QLatin1StringView(prefkeys::profilePhotoPath), *photoPath);
        } else {
            prefs.remove(QLatin1StringView(prefkeys::profilePhotoPath));
        }
        startTask([this]() -> QCoro::Task<> { co_await f->store().loadStoredProfile(); });
    }
    void shot(QWidget* page, const QString& name) { f->screenshot(page, name); }

private Q_SLOTS:
    // The application's dark theme unless a test switches.
    void init() {
        // Fresh for every test, so nothing from the navigator or the store carries over.
        f = std::make_unique<test::PagesFixture>();
        f->useAppTheme(true);
    }
    void cleanup() {
        f.reset();
        // The access token and the uncaught-error handler are set process-wide, so they are
        // cleared here or they would reach the next test.
        setCurrentAccessToken(std::nullopt);
        setUncaughtErrorHandler({});
    }

    // The expected values follow an order: email from email, then unique_name, else "-"; the name
    // from the stored name, then name, then given_name, else "Kullanici"; the role from role or
    // the framework's role claim, else "Kullanici"; the initial is the shown name's first
    // character.
    void claimsAndStoredName_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QVariant>("storedName"); // null: no stored name at all
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("fullName");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("initial");
        // A default QVariant, which claimsAndStoredName turns into no stored name at all.
        const QVariant absent;
        auto token = [](const char* json) { return tokenWithPayload(QByteArray(json)); };
        // The framework's claim is looked up by its full constant, so this row builds the payload
        // with QJsonDocument instead of a literal.
        const QString roleUri = QString::fromLatin1(kFrameworkRoleClaim);

        QTest::newRow("unique_name stands in for email")
            << token(R"({"unique_name":"u@x.com","name":"Ali Can"})") << absent << "u@x.com"
            << "Ali Can"
            << "Kullanici"
            << "A";
        QTest::newRow("email first, stored name first")
            << token(R"({"email":"a@x.com","unique_name":"b@x.com","name":"Ali","role":"admin"})")
            << QVariant(QStringLiteral("Zeynep")) << "a@x.com"
            << "Zeynep"
            << "admin"
            << "Z";
        // The stored empty name beats the token's "Ali" and is then passed over like an empty
        // claim, which leaves the "Kullanici" default.
        QTest::newRow("a stored empty name wins")
            << token(R"({"name":"Ali"})") << QVariant(QString()) << "-"
            << "Kullanici"
            << "Kullanici"
            << "K";
        QTest::newRow("empty and null claims are passed over")
            << token(R"({"email":"","unique_name":null,"name":"","given_name":"Veli"})") << absent
            << "-"
            << "Veli"
            << "Kullanici"
            << "V";
        QTest::newRow("the framework's role claim")
            << QString(tokenWithPayload(QJsonDocument(QJsonObject{{roleUri, "operator"}}).toJson()))
            << absent << "-"
            << "Kullanici"
            << "operator"
            << "K";
        // Roles in a list are joined with ", " inside brackets rather than only the first one
        // being kept.
        QTest::newRow("a list of roles") << token(R"({"role":["admin","user"]})") << absent << "-"
                                         << "Kullanici"
                                         << "[admin, user]"
                                         << "K";
        // An object's keys in the token's order, not sorted.
        QTest::newRow("objects, whole numbers and words")
            << token(R"({"role":{"level":3.0,"on":true,"ids":[1,2.5]},"email":42})") << absent
            << "42"
            << "Kullanici"
            << "{level: 3, on: true, ids: [1, 2.5]}"
            << "K";
        // The whole emoji is the initial, not half of it, and the tags stay as text.
        QTest::newRow("markup and an emoji shown as typed")
            << token(R"({"name":"😀 <b>Ece</b>"})") << absent << "-"
            << "😀 <b>Ece</b>"
            << "Kullanici"
            << "😀";
        QTest::newRow("no token") << QString() << absent << "-"
                                  << "Kullanici"
                                  << "Kullanici"
                                  << "K";
        // A malformed token costs only the claims; the stored "Deniz" still shows.
        QTest::newRow("not a JWT") << "abc" << QVariant(QStringLiteral("Deniz")) << "-"
                                   << "Deniz"
                                   << "Kullanici"
                                   << "D";
        // Malformed tokens, array payloads and bytes that are not UTF-8 all lead to the same
        // defaults as having no token.
        QTest::newRow("bad base64") << "a.!!*.b" << absent << "-"
                                    << "Kullanici"
                                    << "Kullanici"
                                    << "K";
        QTest::newRow("a list payload") << token(R"(["email","a@x.com"])") << absent << "-"
                                        << "Kullanici"
                                        << "Kullanici"
                                        << "K";
        QTest::newRow("invalid UTF-8")
            << tokenWithPayload(QByteArray("{\"email\":\"\xff\xfe\"}")) << absent << "-"
            << "Kullanici"
            << "Kullanici"
            << "K";
    }
    void claimsAndStoredName() {
        QFETCH(QString, token);
        QFETCH(QVariant, storedName);
        // An empty token column stands for no token at all.
        setCurrentAccessToken(token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        storeProfile(storedName.isNull() ? std::nullopt
                                         : std::optional<QString>(storedName.toString()),
                     std::nullopt);
        ProfilePage* page = open();
        QTEST(page->rowValue("email")->text(), "email");
        QTEST(page->rowValue("fullName")->text(), "fullName");
        QTEST(page->rowValue("role")->text(), "role");
        QTEST(page->avatar()->initial(), "initial");
        QVERIFY(!page->avatar()->showsPhoto());
        // Plain text format is what keeps the markup row's tags visible instead of rendered.
        QCOMPARE(page->rowValue("fullName")->textFormat(), Qt::PlainText);
        // One screenshot for the whole table, taken on the row with nothing to show.
        if (QTest::currentDataTag() == QByteArray("no token")) {
            shot(page, QStringLiteral("profile-no-token"));
        }
    }

    // The avatar follows the store's photo path, whoever changes it.
    void photoFollowsTheStore() {
        setCurrentAccessToken(tokenWithPayload(R"({"email":"ayse@example.com","role":"user"})"));
        storeProfile(QStringLiteral("Ayse Yilmaz"), std::nullopt);
        ProfilePage* page = open();
        QVERIFY(!page->hasPhoto() && !page->removeButton()->isEnabled());
        shot(page, QStringLiteral("profile-letter"));

        f->picker.answer = photo(QStringLiteral("ayse.png"), QColor(0x2E, 0x86, 0xC1));
        // The pick runs asynchronously, so the photo is awaited with QTRY rather than checked
        // right after the click.
        QTest::mouseClick(page->pickButton(), Qt::LeftButton);
        QTRY_VERIFY(page->avatar()->showsPhoto());
        QVERIFY(page->hasPhoto() && page->removeButton()->isEnabled());
        QVERIFY(!page->state().isBusy);
        shot(page, QStringLiteral("profile-photo"));

        QTest::mouseClick(page->removeButton(), Qt::LeftButton);
        QTRY_VERIFY(!page->avatar()->showsPhoto());
        // With the photo removed, the avatar goes back to the first letter of the stored "Ayse
        // Yilmaz".
        QCOMPARE(page->avatar()->initial(), QStringLiteral("A"));
        QVERIFY(!page->removeButton()->isEnabled());

        // A photo chosen from the user menu shows here too.
        f->picker.answer = photo(QStringLiteral("yeni.png"), QColor(0x27, 0xAE, 0x60));
        // Picks through the store directly, not the page, so the page only updates if it follows
        // the store.
        startTask([this]() -> QCoro::Task<> { co_await f->store().pickProfilePhoto(); });
        QTRY_VERIFY(page->avatar()->showsPhoto());
    }

    void busyWhileThePickerIsOpen() {
        HeldPicker held;
        f->store().setPhotoPicker(&held);
        ProfilePage* page = open();
        // The camera button starts the same pick as the pick button; HeldPicker keeps it open
        // until released.
        QTest::mouseClick(page->cameraButton(), Qt::LeftButton);
        QVERIFY(page->state().isBusy);
        QCOMPARE(page->pickButton()->text(), QStringLiteral("Isleniyor..."));
        QVERIFY(!page->pickButton()->isEnabled() && !page->cameraButton()->isEnabled());
        // Cancelled: nothing changes, the busy state ends.
        Q_EMIT held.released();
        QTRY_VERIFY(!page->state().isBusy);
        QCOMPARE(page->pickButton()->text(), QStringLiteral("Fotografi sec"));
        QVERIFY(page->pickButton()->isEnabled() && page->cameraButton()->isEnabled());
        QVERIFY(!page->hasPhoto());
        // Puts the fixture's picker back before held is destroyed at the end of this function, so
        // the store does not keep pointing at it.
        f->store().setPhotoPicker(&f->picker);
    }

    void filesThatDoNotDecodeShowTheInitial_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removable");
        // Only the missing file keeps the remove button disabled; each other kind exists on disk,
        // so its path can be removed.
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("not an image") << "text" << true;
        QTest::newRow("truncated") << "truncated" << true;
        QTest::newRow("a folder") << "folder" << true;
        QTest::newRow("huge dimensions") << "huge" << true;
        QTest::newRow("beyond the allocation limit") << "large" << true;
    }
    void filesThatDoNotDecodeShowTheInitial() {
        QFETCH(QString, kind);
        QFETCH(bool, removable);
        QString path;
        if (kind == "missing") {
            path = m_dir.filePath(QStringLiteral("gone.png"));
        } else if (kind == "text") {
            path = file(QStringLiteral("notes.png"), "this is not a picture\n");
        } else if (kind == "truncated") {
            QFile whole(photo(QStringLiteral("whole.png"), Qt::red));
            QVERIFY(whole.open(QIODevice::ReadOnly));
            // The first 60 bytes of a valid PNG, cut off before the image is complete.
            path = file(QStringLiteral("cut.png"), whole.readAll().left(60));
        } else if (kind == "folder") {
            path = m_dir.filePath(QStringLiteral("folder.png"));
            // A folder with an image name, so the path exists but cannot be read as a file.
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "huge") {
            // A header-only file of a few dozen bytes claiming 200000 by 200000 pixels,
            // 160,000,000,000 bytes at four bytes per pixel.
            path = file(QStringLiteral("huge.png"), pngHeaderOnly(200000));
        } else {
            // 11000 by 11000 pixels would need 484,000,000 bytes at four bytes per pixel.
            path = file(QStringLiteral("large.png"), pngHeaderOnly(11000));
        }
        storeProfile(QStringLiteral("Mehmet"), path);
        ProfilePage* page = open();
        // Waits for the store's reload started by storeProfile; the path is kept even though the
        // file does not decode.
        QTRY_COMPARE(f->store().profilePhotoPath(), path);
        QVERIFY(!page->avatar()->showsPhoto());
        QCOMPARE(page->avatar()->initial(), QStringLiteral("M"));
        QCOMPARE(page->removeButton()->isEnabled(), removable);
        // Forces a paint so the painting path runs with a path that has no usable image.
        page->grab(); // paints without the photo
        if (removable) {
            QTest::mouseClick(page->removeButton(), Qt::LeftButton);
            QTRY_COMPARE(f->store().profilePhotoPath(), std::nullopt);
            QVERIFY(!page->removeButton()->isEnabled());
        }
    }

    // A preference write that fails still ends the busy state; the error goes on.
    void aFailingWriteClearsBusy() {
        QStringList uncaught;
        // Errors that no caller catches go into uncaught instead of the default handler, so the
        // failed write can be counted.
        setUncaughtErrorHandler(
            [&uncaught](std::exception_ptr e) { uncaught.append(describeException(e)); });
        ProfilePage* page = open();
        QTemporaryFile blocker; // a file where the store wants a folder
        QVERIFY(blocker.open());
        // The folder for preferences.ini would have to sit where a plain file already is, so the
        // write fails.
        PreferencesStore broken(blocker.fileName() + QStringLiteral("/preferences.ini"));
        PreferencesStore* before = cachedPreferences();
        setCachedPreferences(&broken);
        f->picker.answer = photo(QStringLiteral("p.png"), Qt::blue);
        QTest::mouseClick(page->pickButton(), Qt::LeftButton);
        QTRY_COMPARE(uncaught.size(), 1);
        // The original preferences are put back before the checks.
        setCachedPreferences(before);
        QVERIFY(!page->state().isBusy);
        QVERIFY(page->pickButton()->isEnabled());
        QVERIFY(!page->hasPhoto());
    }

    // The product's picker: Qt's file dialog over the active window, limited to images;
    // a choice and a cancel both come back.
    void photoPickerReturnsTheChoice() {
        // Without native dialogs, Qt shows its own QFileDialog widget, which the test helpers can
        // find and answer.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        const QString path = photo(QStringLiteral("chosen.png"), QColor(0x1E, 0x88, 0xE5));
        QWidget window;
        window.show();
        PhotoFileDialog picker;
        // The first pass chooses the file, the second cancels, both on the same picker.
        for (const bool choose : {true, false}) {
            window.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&window));
            // The outer optional stays empty until the task finishes; the inner one is nullopt for
            // a cancel.
            std::optional<std::optional<QString>> answer;
            startTask([&picker, &answer]() -> QCoro::Task<> {
                answer = co_await picker.pickImageFile();
            });
            QFileDialog* dialog = nullptr;
            QTRY_VERIFY((dialog = test::shownFileDialog()));
            // The dialog opens over the window made active at the top of the loop.
            QCOMPARE(dialog->parentWidget(), &window);
            QVERIFY(dialog->nameFilters().join(' ').contains(QLatin1String("*.png")));
            QVERIFY(test::answerFileDialog(dialog, choose ? std::optional(path) : std::nullopt));
            QTRY_VERIFY(answer.has_value());
            QCOMPARE(*answer, choose ? std::optional(path) : std::nullopt);
        }
    }

    void lightTheme() {
        // Switches to the light theme, since init sets the dark one for every test.
        f->useAppTheme(false);
        setCurrentAccessToken(tokenWithPayload(R"({"email":"ayse@example.com","role":"admin"})"));
        storeProfile(QStringLiteral("Ayse Yilmaz"),
                     photo(QStringLiteral("light.png"), QColor(0xE6, 0x7E, 0x22)));
        ProfilePage* page = open();
        QTRY_VERIFY(page->avatar()->showsPhoto());
        QVERIFY(!isDarkPalette(page));
        shot(page, QStringLiteral("profile-photo-light"));
    }
};

QTEST_MAIN(TestProfilePage)
#include "tst_profilepage.moc"
