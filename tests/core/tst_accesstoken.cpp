/*
 * Checks how the access token is kept in preferences: protectAccessToken turns the token into a
 * stored form tied to the key file keys/token.key in the profile, and loadPreferencesAndToken
 * reads the stored value back into the current token. Every test runs in its own TempProfile, made
 * in init and dropped in cleanup, so key files and stored values never carry over. The cases cover
 * the round trip, the key file's mode and size, tightening a key readable by others, rewriting a
 * plain stored token, signing out on damaged values or a foreign key, an absent or empty token,
 * and keeping the first preferences cache.
 */
#include "TempProfile.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"
#include "platform/DataProtection.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using kivo::PreferencesStore;
namespace prefkeys = kivo::prefkeys;

namespace {
PreferencesStore& prefs() {
    return kivo::obtainPreferences();
}
std::optional<QString> storedToken() {
    return prefs().getString(QLatin1StringView(prefkeys::accessToken));
}
} // namespace

class TestAccessToken : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_profile = std::make_unique<kivo::test::TempProfile>(); }
    void cleanup() { m_profile.reset(); }

    void protectedRoundTrip() {
        // Non-ASCII characters check that more than ASCII text survives the round trip.
        const QString token = QStringLiteral("eyJhbGciOi.payload.sig-ünï");
        const QString stored = kivo::protectAccessToken(token);
        // The stored form must not hold the token's text in plain.
        QVERIFY(!stored.contains(QStringLiteral("payload")));
        prefs().setString(QLatin1StringView(prefkeys::accessToken), stored);

        kivo::loadPreferencesAndToken();
        QCOMPARE(kivo::currentAccessToken(), std::optional<QString>(token));
        QVERIFY(kivo::isLoggedIn());
        // Loading must also cache the very store instance that prefs() returns.
        QCOMPARE(kivo::cachedPreferences(), &prefs());
    }

    void keyFileIsPrivate() {
        kivo::protectAccessToken(QStringLiteral("t"));
        QFile key(m_profile->dir() + QStringLiteral("/keys/token.key"));
        QVERIFY(key.exists());
        // The User bits are masked out because Qt sets them when the current user owns the file;
        // what is left must be owner read and write only, with no group or other access.
        QCOMPARE(key.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(key.size(), 32);
    }

    void keyFileOpenToOthersIsTightenedAndUsed() {
        const QString stored = kivo::protectAccessToken(QStringLiteral("secret"));
        // Mode 0644 makes the key readable by group and others; after loading, the token must
        // still decode and the mode must be back to 0600.
        QVERIFY(::chmod(QFile::encodeName(keyFile()).constData(), 0644) == 0);
        prefs().setString(QLatin1StringView(prefkeys::accessToken), stored);
        kivo::loadPreferencesAndToken();
        QCOMPARE(kivo::currentAccessToken(), std::optional(QStringLiteral("secret")));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(keyFile()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
    }

    void clearTokenIsUsedAndProtectedAtOnce() {
        prefs().setString(QLatin1StringView(prefkeys::accessToken), QStringLiteral("legacy-token"));
        kivo::loadPreferencesAndToken();
        QCOMPARE(kivo::currentAccessToken(),
                 std::optional<QString>(QStringLiteral("legacy-token")));
        // After loading, the stored value must have been replaced by a protected form.
        const QString rewritten = storedToken().value_or(QString());
        QVERIFY(rewritten != QStringLiteral("legacy-token"));
        QVERIFY(!rewritten.contains(QStringLiteral("legacy")));
        // And it reads back as the same token.
        QCOMPARE(kivo::readStoredAccessToken(prefs()),
                 std::optional<QString>(QStringLiteral("legacy-token")));
    }

    void corruptProtectedValueIsSignedOut_data() {
        QTest::addColumn<QString>("mangle");
        QTest::newRow("flipped byte") << QStringLiteral("flip");
        QTest::newRow("other user's key") << QStringLiteral("rekey");
        QTest::newRow("not base64") << QStringLiteral("garbage");
        QTest::newRow("key file of another user") << QStringLiteral("foreign key");
    }
    void corruptProtectedValueIsSignedOut() {
        QFETCH(QString, mangle);
        QString stored = kivo::protectAccessToken(QStringLiteral("secret"));
        if (mangle == QLatin1String("flip")) {
            // The sixth character from the end is set to A, or to B if it already was A, so it
            // always changes.
            const int at = stored.size() - 6;
            stored[at] = stored[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        } else if (mangle == QLatin1String("rekey")) {
            // With the key file gone, the next protect call makes a new key, and the value
            // protected under the old key no longer matches it.
            QFile::remove(m_profile->dir() + QStringLiteral("/keys/token.key"));
            kivo::protectAccessToken(QStringLiteral("makes a new key"));
        } else if (mangle == QLatin1String("foreign key")) {
            if (::getuid() != 0) {
                QSKIP("giving a file to another user needs root");
            }
            // The key file is handed to another owner id; chown to another user needs root, hence
            // the skip above.
            QVERIFY(::chown(QFile::encodeName(keyFile()).constData(), 65534, 65534) == 0);
        } else {
            // The first five characters are kept and characters that base64 does not use are
            // appended.
            stored = stored.left(5) + QStringLiteral("%%%not*base64");
        }
        prefs().setString(QLatin1StringView(prefkeys::accessToken), stored);
        kivo::loadPreferencesAndToken();
        // Every kind of damage must end signed out, with the stored value removed rather than left
        // for the next start.
        QCOMPARE(kivo::currentAccessToken(), std::nullopt);
        QVERIFY(!kivo::isLoggedIn());
        QVERIFY(!storedToken().has_value());
    }

    void absentTokenIsSignedOut() {
        kivo::loadPreferencesAndToken();
        QVERIFY(!kivo::isLoggedIn());
        // An empty token counts as signed out just like an absent one.
        kivo::setCurrentAccessToken(QString());
        QVERIFY(!kivo::isLoggedIn());
    }

    void ensureCacheKeepsFirstInstance() {
        // A fresh profile starts with no cache; the second ensure call must keep the first
        // instance instead of making a new one.
        QCOMPARE(kivo::apiPreferencesCache(), nullptr);
        kivo::ensurePreferencesCache();
        PreferencesStore* first = kivo::apiPreferencesCache();
        kivo::ensurePreferencesCache();
        QCOMPARE(kivo::apiPreferencesCache(), first);
    }

private:
    QString keyFile() const { return m_profile->dir() + QStringLiteral("/keys/token.key"); }
    std::unique_ptr<kivo::test::TempProfile> m_profile;
};

QTEST_GUILESS_MAIN(TestAccessToken)
#include "tst_accesstoken.moc"
