/*
 * Checks where the preferences store keeps its file and what permissions it leaves on it. One test
 * points XDG_CONFIG_HOME at an unnormalised path and expects the start-up caches and
 * obtainPreferences to keep returning one store. Another writes a key under chosen umasks, both to
 * a new file and over an older open one, and expects a 0700 folder and a 0600 file. Each test gets
 * a fresh temporary profile and clears XDG_CONFIG_HOME afterwards.
 */
#include "TempProfile.h"
#include "core/AccessToken.h"
#include "core/Preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

namespace prefkeys = kivo::prefkeys;

namespace {

// Returns the permission bits, including the set-id and sticky bits, or 0 when stat fails, so a
// missing path fails against any expected mode.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// Sets the process umask for one scope and restores the earlier mask on destruction; copying is
// deleted so the restore runs exactly once.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_old); }
    UmaskScope(const UmaskScope&) = delete;
    UmaskScope& operator=(const UmaskScope&) = delete;

private:
    // The mask in force before construction, as returned by umask.
    mode_t m_old;
};

} // namespace

class TestPreferences : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { m_profile = std::make_unique<kivo::test::TempProfile>(); }
    void cleanup() {
        // Only some tests set this variable; clearing it keeps later tests on the default config
        // location.
        qunsetenv("XDG_CONFIG_HOME");
        m_profile.reset();
    }

    // A config folder spelled another way than Qt spells the settings file: the store
    // must stay the one the start-up caches hold (freed, they would be read after free).
    void uncleanConfigHomeKeepsOneStore_data() {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("trailing slash") << QStringLiteral("/config/");
        QTest::newRow("dot-dot") << QStringLiteral("/config/../config");
    }
    void uncleanConfigHomeKeepsOneStore() {
        QFETCH(QString, suffix);
        QVERIFY(QDir().mkpath(m_profile->dir() + QStringLiteral("/config")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_profile->dir() + suffix));
        // An empty override makes the store resolve its file from XDG_CONFIG_HOME.
        kivo::setPreferencesFileForTesting(QString());

        // The caches are created first, and the later write must go through those same objects,
        // not through a second store opened for the cleaned path.
        kivo::loadPreferencesAndToken();
        kivo::ensurePreferencesCache();
        kivo::PreferencesStore* cached = kivo::cachedPreferences();
        kivo::PreferencesStore* api = kivo::apiPreferencesCache();
        kivo::obtainPreferences().setString(QLatin1StringView(prefkeys::themeMode),
                                            QStringLiteral("light"));
        QCOMPARE(&kivo::obtainPreferences(), cached);
        QCOMPARE(api, cached);
        QCOMPARE(cached->getString(QLatin1StringView(prefkeys::themeMode)),
                 std::optional(QStringLiteral("light")));
        // Both the trailing slash and "../config" must resolve to the same cleaned file path.
        QCOMPARE(QFileInfo(cached->filePath()).absoluteFilePath(),
                 m_profile->dir() + QStringLiteral("/config/Kivo/preferences.ini"));
    }

    // The file decides where the bearer token goes and holds the host key.
    void fileAndFolderAreTheUsersAlone_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("existsOpen");
        // With umask 000 nothing is masked, so 0700 and 0600 can only come from modes the store
        // sets itself.
        QTest::newRow("umask 000, new") << 0000 << false;
        QTest::newRow("umask 022, new") << 0022 << false;
        // An existing 0755 folder and 0644 file must be tightened by the next write while keeping
        // their contents.
        QTest::newRow("older file and folder open to all") << 0022 << true;
    }
    void fileAndFolderAreTheUsersAlone() {
        QFETCH(int, mask);
        QFETCH(bool, existsOpen);
        const UmaskScope umaskScope(static_cast<mode_t>(mask));
        const QString folder = m_profile->dir() + QStringLiteral("/fresh/Kivo");
        const QString file = folder + QStringLiteral("/preferences.ini");
        if (existsOpen) {
            QVERIFY(QDir().mkpath(folder));
            QFile older(file);
            QVERIFY(older.open(QIODevice::WriteOnly));
            older.write("[General]\nkivo_theme_mode=light\n");
            older.close();
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);
        }
        kivo::setPreferencesFileForTesting(file);
        // Writing a key is what creates or rewrites the file, so the modes are checked only after
        // it.
        kivo::obtainPreferences().setString(QLatin1StringView(prefkeys::remoteHostKey),
                                            QStringLiteral("host-key"));

        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(file), mode_t(0600));
        if (existsOpen) {
            QCOMPARE(kivo::obtainPreferences().getString(QLatin1StringView(prefkeys::themeMode)),
                     std::optional(QStringLiteral("light")));
        }
    }

private:
    std::unique_ptr<kivo::test::TempProfile> m_profile;
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
