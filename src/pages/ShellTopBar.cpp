/*
 * Builds the shell's top bar and the user menu inside it. ShellTopBar lays out a search field, a
 * language menu, a help button and the user menu; the wide layout adds a theme toggle and a
 * notifications menu, and the compact one adds a drawer button instead. UserMenu paints an avatar
 * (the profile photo, or else the name's initial), shows the name in the wide form, refreshes
 * whenever the AuthStore reports a profile change, and maps each menu action to a task through the
 * string stored in its data. The free helpers pick the initial, load the photo within size limits,
 * and show a modal help card.
 */
#include "pages/ShellTopBar.h"

#include "account/AuthStore.h"
#include "core/Async.h"
#include "core/LocalizationService.h"
#include "core/ServiceLocator.h"
#include "pages/PageKit.h"
#include "pages/SectionPages.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"
#include "ui/TextLines.h"
#include "ui/Theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

namespace {
// 32 MiB, that is 33,554,432 bytes; a larger file is refused before any read.
constexpr qint64 kMaxPhotoBytes = 32LL * 1024 * 1024;
// Checked against the size in the image header, so an oversized picture is rejected without being
// decoded.
constexpr int kMaxPhotoSide = 12000;

QColor iconColor(bool dark) {
    // In dark mode, white at alpha 178 of 255, about 70 percent opaque.
    return dark ? QColor(255, 255, 255, 178) : QColor(0x5A, 0x67, 0x82);
}

QString tx(const char* key, const char* fallback) {
    // Keys are plain ASCII and read as Latin-1; fallbacks are read as UTF-8 because they hold
    // Turkish letters outside ASCII.
    return translate(QString::fromLatin1(key), QString::fromUtf8(fallback));
}
} // namespace

QString avatarInitial(const std::optional<QString>& fullName) {
    if (!fullName || fullName->isEmpty()) {
        // No name, or an empty one, gives the default letter.
        return QStringLiteral("T");
    }
    // The first character as the reader sees it: a whole emoji or a letter with its marks,
    // never half of one, and never a pasted break or blank.
    const QString name = singleLine(*fullName).trimmed();
    if (name.isEmpty()) {
        return QStringLiteral("T");
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    // toNextBoundary returns the end of the first grapheme, or -1 if there is none, and the max
    // keeps at least one unit. Example: a flag made of two regional indicators is four UTF-16
    // units, all kept; an e with a combining accent is two.
    const qsizetype length = std::max<qsizetype>(1, graphemes.toNextBoundary());
    return name.left(length).toUpper();
}

QImage loadAvatarImage(const QString& path, int size, qreal devicePixelRatio) {
    if (path.isEmpty()) {
        return {};
    }
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPhotoBytes) {
        return {};
    }
    QImageReader reader(path);
    // In Qt 6 the limit is in megabytes: a decode that would need more than 64 MB fails instead of
    // allocating the memory.
    reader.setAllocationLimit(64);
    // size() reads only the header, so the side limit is checked before decoding.
    const QSize full = reader.size();
    if (!full.isValid() || full.width() > kMaxPhotoSide || full.height() > kMaxPhotoSide) {
        return {};
    }
    // Truncates: size 30 at ratio 1.25 gives 37.
    const int side = int(size * devicePixelRatio);
    // Scaled to cover a side by side square, so the shorter edge equals side. Example: size 36 at
    // ratio 2 gives side 72, and a 4000 by 3000 photo decodes at 96 by 72; paintEvent then centres
    // it and clips it to the circle.
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // With the ratio set, the shorter edge measures size device-independent pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QCoro::Task<> showSectionHelp(QWidget* context, QString title, QString body) {
    Navigator* navigator = Navigator::rootOf(context);
    // Without a root navigator nothing is shown and the task ends at once.
    if (!navigator) {
        co_return;
    }
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("sectionHelp"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The colours are chosen once, when the card opens; a later theme change does not restyle it.
    const bool dark = isDarkPalette(context);
    card->setStyleSheet(dark ? QStringLiteral("#sectionHelp { background: #1A1F2B; border-radius: "
                                              "16px; } QLabel { color: white; }")
                             : QStringLiteral("#sectionHelp { background: white; border-radius: "
                                              "16px; } QLabel { color: #1A1F2B; }"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(card);
    icon->setPixmap(lineIcon(LineIcon::help, colors::accent, 22, card->devicePixelRatioF()));
    titleRow->addWidget(icon);
    QLabel* heading = plainLabel(title, card, QStringLiteral("font-size: 18px; font-weight: 600;"));
    heading->setObjectName(QStringLiteral("helpTitle"));
    titleRow->addWidget(heading, 1);
    column->addLayout(titleRow);
    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFixedWidth(460);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { "
                                         "background: transparent; }"));
    // Created without a parent; setWidget below gives the scroll area ownership of it.
    QLabel* text = plainLabel(body, nullptr, QStringLiteral("font-size: 14px;"));
    text->setObjectName(QStringLiteral("helpBody"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(text);
    // The area is as tall as the text needs at a 440-pixel wrap width, plus 8, capped at 320,
    // beyond which it scrolls. Example: text 100 px high gives 108; text 900 px high gives 320.
    scroll->setMinimumHeight(std::min(320, text->heightForWidth(440) + 8));
    column->addWidget(scroll);
    auto* ok = new FilledButton(QStringLiteral("Tamam"), card);
    ok->setObjectName(QStringLiteral("helpOk"));
    column->addWidget(ok, 0, Qt::AlignRight);
    // Dismisses the route the card sits in, looked up at click time.
    QObject::connect(ok, &QPushButton::clicked, card, [card] {
        if (Route* route = Route::of(card)) {
            route->dismiss();
        }
    });
    co_await navigator->showModal(card);
}

// --- UserMenu ---

UserMenu::UserMenu(std::shared_ptr<AuthStore> store, bool isLoggedIn,
                   std::function<void()> onLogout, std::function<void()> onLogin, bool compact,
                   QWidget* parent)
    : QToolButton(parent), m_store(std::move(store)), m_isLoggedIn(isLoggedIn),
      m_onLogout(std::move(onLogout)), m_onLogin(std::move(onLogin)), m_compact(compact),
      m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("userMenu"));
    themeMenu(m_menu);
    setCursor(Qt::PointingHandCursor);
    // InstantPopup opens the menu on any press, and the style sheet hides the drop-down indicator
    // so only the avatar and texts show.
    setPopupMode(QToolButton::InstantPopup);
    setAutoRaise(true);
    setMenu(m_menu);
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                 "QToolButton::menu-indicator { image: none; width: 0; }"));
    if (m_compact) {
        // Compact form: a square just large enough for the avatar with 4 pixels on each side; no
        // name labels are made, which refresh checks for.
        setFixedSize(kAvatarSize + 8, kAvatarSize + 8);
    } else {
        setFixedHeight(kAvatarSize + 8);
        setMaximumWidth(210);
        auto* row = new QHBoxLayout(this);
        // The left margin leaves the avatar's width plus 14 free, because paintEvent draws the
        // avatar at x 4, which leaves a 10-pixel gap before the texts.
        row->setContentsMargins(kAvatarSize + 14, 0, 4, 0);
        row->setSpacing(6);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        // One line each, cut with an ellipsis at the width the row leaves them.
        m_name = new LineCappedLabel(1, this);
        m_name->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 600;"));
        m_account = new LineCappedLabel(1, this);
        m_account->setStyleSheet(QStringLiteral("font-size: 11px;"));
        for (QLabel* label : {static_cast<QLabel*>(m_name), static_cast<QLabel*>(m_account)}) {
            // Transparent to the mouse so presses fall through to the button and open the menu.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            texts->addWidget(label);
        }
        row->addLayout(texts, 1);
        auto* arrow = new QLabel(this);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        arrow->setPixmap(
            lineIcon(LineIcon::arrowDown, iconColor(isDarkPalette(this)), 18, devicePixelRatioF()));
        row->addWidget(arrow);
        setMinimumWidth(170);
    }
    connect(m_menu, &QMenu::triggered, this, [this](QAction* action) {
        // The action's value is copied out before the task starts, and the QPointer lets the task
        // skip a menu that was destroyed in between.
        startTask([self = QPointer<UserMenu>(this),
                   value = action->data().toString()]() -> QCoro::Task<> {
            if (self) {
                co_await self->onUserMenuSelected(value);
            }
        });
    });
    if (m_store) {
        // Without a store there is no signal to follow, and the menu keeps the default name and
        // initial.
        connect(m_store.get(), &AuthStore::profileChanged, this, &UserMenu::refresh);
    }
    buildEntries();
    refresh();
}

QStringList UserMenu::userMenuItems() {
    return {QStringLiteral("profile"), QStringLiteral("upload-photo"), QStringLiteral("feedback"),
            QStringLiteral("logout")};
}

void UserMenu::buildEntries() {
    // Cleared first so that a rebuild after a language change does not add a second set of
    // entries.
    m_menu->clear();
    const QList<std::pair<const char*, const char*>> texts{
        {"user.menu.profile", "Profilim"},
        {"user.menu.uploadPhoto", "Profil fotoğrafı yükle"},
        {"feedback.send", "Geri bildirim gönder"},
        {"auth.logout", "Çıkış yap"},
    };
    const QStringList values = userMenuItems();
    // texts and userMenuItems are matched by index, so both must keep the same order and length.
    // The value in each action's data is what onUserMenuSelected compares against.
    for (int i = 0; i < values.size(); ++i) {
        QAction* action = m_menu->addAction(tx(texts[i].first, texts[i].second));
        action->setData(values[i]);
    }
    setToolTip(tx("user.menu.tooltip", "Kullanıcı menüsü"));
}

QString UserMenu::initial() const {
    return avatarInitial(m_store ? m_store->fullName() : std::nullopt);
}

QString UserMenu::displayName() const {
    const std::optional<QString> name = m_store ? m_store->fullName() : std::nullopt;
    // Falls back to the default name when there is no store or the store has no name.
    return name.value_or(QStringLiteral("Kivo User"));
}

void UserMenu::refresh() {
    const std::optional<QString> path = m_store ? m_store->profilePhotoPath() : std::nullopt;
    // The photo is reloaded at the current device pixel ratio each time the profile changes.
    m_photo = path ? loadAvatarImage(*path, kAvatarSize, devicePixelRatioF()) : QImage();
    // m_name and m_account are made together, and only in the wide form, so one check covers both.
    if (m_name) {
        m_name->setFullText(displayName());
        m_name->setToolTip(displayName());
        m_account->setFullText(tx("user.account", "Hesap"));
    }
    update();
}

void UserMenu::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The menu entries and the label texts are both rebuilt in the new language.
        buildEntries();
        refresh();
    }
}

QCoro::Task<> UserMenu::onUserMenuSelected(QString value) {
    QPointer<UserMenu> self(this);
    if (value == QLatin1String("logout")) {
        if (m_onLogout) {
            m_onLogout();
        }
    } else if (value == QLatin1String("upload-photo")) {
        // A local copy of the shared pointer keeps the store alive for the whole await, even if
        // the menu is destroyed meanwhile.
        const std::shared_ptr<AuthStore> store = m_store;
        if (store) {
            co_await store->pickProfilePhoto();
        }
    } else if (value == QLatin1String("profile")) {
        if (Navigator* navigator = Navigator::of(this)) {
            // The profile page is pushed, and this task waits on the task that pushForResult
            // returns.
            co_await navigator->pushForResult(sectionpages::profilePage());
        }
    } else if (value == QLatin1String("feedback")) {
        if (self) {
            co_await sectionpages::showFeedbackDialog(this);
        }
    }
}

void UserMenu::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The avatar circle sits 4 pixels from the left and is centred vertically; the accent fill
    // shows behind any transparent parts of a photo and behind the initial.
    const QRectF avatar(4, (height() - kAvatarSize) / 2.0, kAvatarSize, kAvatarSize);
    QPainterPath circle;
    circle.addEllipse(avatar);
    p.fillPath(circle, colors::accent);
    const std::optional<QString> path = m_store ? m_store->profilePhotoPath() : std::nullopt;
    if (!m_photo.isNull()) {
        p.save();
        p.setClipPath(circle);
        // After the cover scaling the image is larger than the circle in one direction, so it is
        // centred on the circle's centre and the clip trims the overflow.
        const QSizeF imageSize = m_photo.deviceIndependentSize();
        const QRectF target(avatar.center().x() - imageSize.width() / 2,
                            avatar.center().y() - imageSize.height() / 2, imageSize.width(),
                            imageSize.height());
        p.drawImage(target, m_photo);
        p.restore();
    } else if (!path || path->isEmpty()) {
        QFont font = p.font();
        font.setPixelSize(15);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(avatar, Qt::AlignCenter, initial());
    }
}

// --- ShellTopBar ---

ShellTopBar::ShellTopBar(Fields fields, QWidget* parent)
    : QWidget(parent), m_fields(std::move(fields)) {
    setObjectName(QStringLiteral("shellTopBar"));
    const bool dark = isDarkPalette(this);
    const QColor icons = iconColor(dark);
    auto* row = new QHBoxLayout(this);
    // The compact and wide builds differ in margins, widgets and order; the compact branch returns
    // before the theme toggle and the notifications menu are made.
    const bool compact = isCompact();
    if (compact) {
        row->setContentsMargins(4, 6, 4, 6);
    } else {
        row->setContentsMargins(20, 8, 20, 8);
    }
    row->setSpacing(4);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("shellSearch"));
    m_search->setPlaceholderText(QStringLiteral("Ara..."));
    m_search->addAction(lineQIcon(LineIcon::search, icons, 18), QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(36);
    m_search->setStyleSheet(dark
                                ? QStringLiteral("QLineEdit { background: rgba(255,255,255,0.06); "
                                                 "border: 1px solid rgba(255,255,255,0.1); "
                                                 "border-radius: 18px; color: white; padding: 0 "
                                                 "10px; }")
                                : QStringLiteral("QLineEdit { background: white; border: 1px solid "
                                                 "#E5EAF2; border-radius: 18px; color: #1A1F2B; "
                                                 "padding: 0 10px; }"));

    m_language = iconToolButton(LineIcon::translate, tx("language.label", "Dil"), icons, 20, this);
    m_language->setObjectName(QStringLiteral("languageMenu"));
    m_language->setPopupMode(QToolButton::InstantPopup);
    auto* languages = new QMenu(m_language);
    themeMenu(languages);
    m_language->setMenu(languages);
    // The list is rebuilt each time the menu opens, so it matches what LocalizationService offers
    // at that moment; each action carries its language code in its data.
    connect(languages, &QMenu::aboutToShow, languages, [languages] {
        languages->clear();
        for (const LanguageOption& option : LocalizationService::instance().languages()) {
            languages->addAction(option.name)->setData(option.code);
        }
    });
    connect(languages, &QMenu::triggered, this, [](QAction* action) {
        // The code is copied out before the task starts, since the action may be deleted by a
        // later rebuild of the menu.
        const QString code = action->data().toString();
        startTask([code]() -> QCoro::Task<> {
            co_await LocalizationService::instance().setLanguage(code);
        });
    });

    m_help = iconToolButton(LineIcon::help, tx("help.label", "Yardım"), icons, 20, this);
    m_help->setObjectName(QStringLiteral("helpButton"));
    connect(m_help, &QToolButton::clicked, this, [this] {
        // The help title and body are read from m_fields at click time through the QPointer, which
        // stops the task if the bar has been destroyed.
        startTask([self = QPointer<ShellTopBar>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await showSectionHelp(self, self->m_fields.helpTitle, self->m_fields.helpBody);
            }
        });
    });

    std::shared_ptr<AuthStore> store;
    // The store is taken only if one is registered; otherwise the user menu gets a null store and
    // shows its defaults.
    if (ServiceLocator::instance().isRegistered<AuthStore>()) {
        store = ServiceLocator::instance().get<AuthStore>();
    }
    m_user = new UserMenu(store, m_fields.isLoggedIn, m_fields.onLogout, m_fields.onLogin, compact,
                          this);

    if (compact) {
        m_menuButton = iconToolButton(LineIcon::menu, QStringLiteral("Menu"), icons, 22, this);
        m_menuButton->setObjectName(QStringLiteral("drawerButton"));
        connect(m_menuButton, &QToolButton::clicked, this, [this] {
            if (m_fields.onMenu) {
                m_fields.onMenu();
            }
        });
        row->addWidget(m_menuButton);
        row->addWidget(m_search, 1);
        row->addWidget(m_language);
        row->addWidget(m_help);
        row->addWidget(m_user);
        return;
    }
    m_search->setMaximumWidth(360);
    // At least 22 percent of the width that screenWidthOf returns, but never above the 360
    // maximum: a width of 1280 gives 281.
    m_search->setMinimumWidth(std::min(360, int(0.22 * screenWidthOf(parent))));
    row->addWidget(m_search, 1, Qt::AlignCenter);
    row->addSpacing(16);
    // The icon and tooltip follow m_fields.isDark as it was at construction.
    m_theme = iconToolButton(m_fields.isDark ? LineIcon::moon : LineIcon::sun,
                             m_fields.isDark ? tx("theme.switchToLight", "Light moda geç")
                                             : tx("theme.switchToDark", "Dark moda geç"),
                             icons, 20, this);
    m_theme->setObjectName(QStringLiteral("themeToggle"));
    connect(m_theme, &QToolButton::clicked, this, [this] {
        if (m_fields.onToggleTheme) {
            m_fields.onToggleTheme();
        }
    });
    m_bell =
        iconToolButton(LineIcon::bell, tx("notifications.label", "Bildirimler"), icons, 20, this);
    m_bell->setObjectName(QStringLiteral("notificationsMenu"));
    m_bell->setPopupMode(QToolButton::InstantPopup);
    auto* notifications = new QMenu(m_bell);
    themeMenu(notifications);
    QAction* title = notifications->addAction(tx("notifications.label", "Bildirimler"));
    title->setData(QStringLiteral("title"));
    // The heading entry is disabled so it cannot be chosen.
    title->setEnabled(false);
    notifications->addSeparator();
    notifications->addAction(tx("notifications.sessionCreated", "Yeni oturum oluşturuldu"))
        ->setData(QStringLiteral("n1"));
    notifications->addAction(tx("notifications.twoDevicesConnected", "2 cihaz şu an bağlı"))
        ->setData(QStringLiteral("n2"));
    m_bell->setMenu(notifications);
    row->addWidget(m_theme);
    row->addWidget(m_language);
    row->addWidget(m_bell);
    row->addWidget(m_help);
    row->addSpacing(8);
    row->addWidget(m_user);
}

void ShellTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool dark = isDarkPalette(this);
    // A diagonal gradient from the top-left to the bottom-right corner, then a 1-pixel divider
    // along the bottom edge.
    QLinearGradient fill(rect().topLeft(), rect().bottomRight());
    if (dark) {
        fill.setColorAt(0, QColor(0x12, 0x12, 0x14));
        fill.setColorAt(1, QColor(0x0A, 0x0A, 0x0C));
    } else {
        fill.setColorAt(0, QColor(0xF7, 0xF9, 0xFC));
        fill.setColorAt(1, QColor(0xEC, 0xF1, 0xF7));
    }
    p.fillRect(rect(), fill);
    p.fillRect(QRect(0, height() - 1, width(), 1),
               dark ? QColor(255, 255, 255, 20) : QColor(0xE5, 0xEA, 0xF2));
}

} // namespace kivo
