#pragma once

#include "ui/TextLines.h"

#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;

namespace kivo {

class AuthStore;

// The first character of a name, upper-cased, whole even outside the BMP; "T" for none.
QString avatarInitial(const std::optional<QString>& fullName);
// The photo for an avatar of `size` logical pixels, decoded at that size with a bounded
// reader; a null image for a missing, unreadable, non-image or oversized file.
QImage loadAvatarImage(const QString& path, int size, qreal devicePixelRatio);

// The help dialog of a section: the title with a help icon, the body in a scrolling area
// 460 wide, and "Tamam".
QCoro::Task<> showSectionHelp(QWidget* context, QString title, QString body);

// The avatar and, in the wide form, the name with "Hesap"; its menu opens the profile,
// picks a photo, opens the feedback dialog or asks to sign out. Redraws on every change of
// the store's name or photo.
class UserMenu : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kAvatarSize = 34;

    UserMenu(std::shared_ptr<AuthStore> store, bool isLoggedIn, std::function<void()> onLogout,
             std::function<void()> onLogin, bool compact, QWidget* parent = nullptr);

    bool isCompact() const { return m_compact; }
    QString initial() const;
    QString displayName() const;
    bool showsPhoto() const { return !m_photo.isNull(); }
    QMenu* entriesMenu() const { return m_menu; }
    QLabel* nameLabel() const { return m_name; }

    // The values of the entries, in order.
    static QStringList userMenuItems();
    QCoro::Task<> onUserMenuSelected(QString value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void buildEntries();

    std::shared_ptr<AuthStore> m_store;
    bool m_isLoggedIn;
    std::function<void()> m_onLogout;
    std::function<void()> m_onLogin;
    bool m_compact;
    QMenu* m_menu;
    LineCappedLabel* m_name = nullptr;
    LineCappedLabel* m_account = nullptr;
    QImage m_photo;
};

// The bar along the top of the signed-in shell. The narrow form (given onMenu) has the menu
// button and leaves out the theme toggle and the notifications.
class ShellTopBar : public QWidget {
    Q_OBJECT
public:
    struct Fields {
        std::function<void()> onMenu;
        bool isLoggedIn = true;
        std::function<void()> onLogout;
        std::function<void()> onLogin;
        bool isDark = true;
        std::function<void()> onToggleTheme;
        QString helpTitle;
        QString helpBody;
    };

    explicit ShellTopBar(Fields fields, QWidget* parent = nullptr);

    bool isCompact() const { return bool(m_fields.onMenu); }
    const Fields& fields() const { return m_fields; }
    QToolButton* menuButton() const { return m_menuButton; }
    QLineEdit* searchField() const { return m_search; }
    QToolButton* themeToggle() const { return m_theme; }
    QToolButton* languageButton() const { return m_language; }
    QToolButton* notificationsButton() const { return m_bell; }
    QToolButton* helpButton() const { return m_help; }
    UserMenu* userMenu() const { return m_user; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fields m_fields;
    QToolButton* m_menuButton = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_theme = nullptr;
    QToolButton* m_language = nullptr;
    QToolButton* m_bell = nullptr;
    QToolButton* m_help = nullptr;
    UserMenu* m_user = nullptr;
};

} // namespace kivo
