/*
 * Builds the profile page: three read-only rows filled from the access token's claims, and a round
 * avatar whose photo the user picks or removes through the AuthStore. claimText and
 * firstNonEmptyClaim turn claim values into display text, trying a list of claim names for each
 * field. The claims are read once, in the constructor. refreshPhoto and render then bring the
 * avatar and buttons in line with the store on every profileChanged signal. Both photo actions run
 * through runBusy, which disables the controls while the store's coroutine runs.
 */
#include "pages/ProfilePage.h"

#include "account/AuthSession.h"
#include "account/AuthStore.h"
#include "core/AccessToken.h"
#include "core/Async.h"
#include "core/LocalizationService.h"
#include "core/SettingsGroups.h"
#include "pages/PageKit.h"
#include "pages/ShellTopBar.h"
#include "ui/Controls.h"
#include "ui/TextLines.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdint>

namespace kivo {

namespace {

// Used when neither the store nor any claim gives a name, and likewise for an empty role.
const QString kFallbackName = QStringLiteral("Kullanici");

} // namespace

// Each branch turns one JSON kind into text; lists and objects recurse. For example, [1, "a",
// true] gives "[1, a, true]" and {"k": [2]} gives "{k: [2]}". Unsigned is tested before signed, so
// a value held as unsigned is read as uint64 rather than int64. Any other kind gives an empty
// string.
QString claimText(const WireJson& value) {
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    if (value.is_number_unsigned()) {
        return QString::number(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return QString::number(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        return jsonTextForm(QJsonValue(value.get<double>()));
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.is_array()) {
        QStringList items;
        for (const WireJson& item : value) {
            items.append(claimText(item));
        }
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    if (value.is_object()) {
        QStringList pairs;
        for (auto it = value.begin(); it != value.end(); ++it) {
            pairs.append(QString::fromStdString(it.key()) + QStringLiteral(": ") +
                         claimText(it.value()));
        }
        return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (value.is_null()) {
        return QStringLiteral("null");
    }
    return {};
}

// Names are tried in order, and a missing, null or empty claim moves on to the next. With email ""
// and unique_name "u", the result is "u". If every name fails, the result is an empty string.
QString firstNonEmptyClaim(const WireJson& claims, const QStringList& names) {
    for (const QString& name : names) {
        const auto it = claims.find(name.toStdString());
        if (it == claims.end() || it->is_null()) {
            continue;
        }
        const QString text = claimText(*it);
        if (!text.isEmpty()) {
            return text;
        }
    }
    return {};
}

// --- ProfileAvatar ---

ProfileAvatar::ProfileAvatar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("profileAvatar"));
    // The size is fixed at the circle's diameter, 112 px, so layouts cannot stretch the avatar.
    setFixedSize(2 * kRadius, 2 * kRadius);
}

void ProfileAvatar::setInitial(const QString& initial) {
    m_initial = initial;
    update();
}

void ProfileAvatar::setPhoto(QImage photo) {
    m_photo = std::move(photo);
    update();
}

void ProfileAvatar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, 2 * kRadius, 2 * kRadius);
    QPainterPath clip;
    clip.addEllipse(circle);
    // A photo returns before the initial is drawn, so a decoded photo always hides the letter.
    if (!m_photo.isNull()) {
        p.setClipPath(clip);
        // Centre-crop: the image was decoded to cover the circle.
        const QSizeF size = m_photo.deviceIndependentSize();
        // For example, a 168 × 112 image lands at (-28, 0), and the clip trims both sides.
        const QPointF at((circle.width() - size.width()) / 2,
                         (circle.height() - size.height()) / 2);
        p.drawImage(QRectF(at, size), m_photo);
        return;
    }
    // Without a photo, the circle gets a faint accent fill with the initial centred in it.
    QColor ground = colors::accent;
    ground.setAlphaF(0.14);
    p.fillPath(clip, ground);
    QFont font = p.font();
    font.setPixelSize(44);
    font.setBold(true);
    p.setFont(font);
    p.setPen(colors::accent);
    p.drawText(circle, Qt::AlignCenter, m_initial);
}

// --- ProfilePage ---

namespace {

// A framed read-only row: icon, small label over a selectable value ("-" when empty), lock.
QWidget* readOnlyRow(LineIcon icon, const QString& label, QLabel*& value, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("readOnlyRow"));
    row->setAttribute(Qt::WA_StyledBackground);
    // The colours are chosen once from the theme when the row is built; the stylesheet does not
    // follow a later theme switch.
    const bool dark = isDarkPalette(parent);
    row->setStyleSheet(
        QStringLiteral(
            "#readOnlyRow { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(dark ? QStringLiteral("#161616") : QStringLiteral("white"),
                 dark ? QStringLiteral("rgba(255,255,255,0.10)")
                      : QStringLiteral("rgba(0,0,0,0.12)")));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(12);
    const QColor muted = mutedText(parent);
    auto* iconLabel = new QLabel(row);
    iconLabel->setPixmap(lineIcon(icon, colors::accent, 22, row->devicePixelRatioF()));
    layout->addWidget(iconLabel);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        plainLabel(label, row, QStringLiteral("color: %1; font-size: 12px;").arg(muted.name())));
    // The value label is handed back through the reference parameter, so the caller can set its
    // text later.
    value = plainLabel(QString(), row, QStringLiteral("font-size: 15px; font-weight: 600;"));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setWordWrap(true);
    // However long the value, the row keeps the column's width.
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(value);
    layout->addLayout(texts, 1);
    auto* lock = new QLabel(row);
    lock->setPixmap(lineIcon(LineIcon::lock, muted, 18, row->devicePixelRatioF()));
    layout->addWidget(lock);
    return row;
}

QString tx(const char* key, const char* fallback) {
    // Both the key and the fallback come in as C strings; the fallback is read as UTF-8 so
    // non-ASCII text is kept.
    return translate(QString::fromLatin1(key), QString::fromUtf8(fallback));
}

} // namespace

ProfilePage::ProfilePage(std::shared_ptr<AuthStore> store, QWidget* parent)
    : QWidget(parent), m_store(std::move(store)) {
    setObjectName(QStringLiteral("profilePage"));
    setAutoFillBackground(true);
    const QColor text = palette().color(QPalette::WindowText);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QWidget* bar = backArrowBar(this, text);
    // backArrowBar's row holds the arrow at index 0 followed by a stretch. Inserting at 1 puts the
    // title right after the arrow, to the left of the stretch.
    static_cast<QHBoxLayout*>(bar->layout())
        ->insertWidget(1, plainLabel(tx("profile.title", "Profilim"), bar,
                                     QStringLiteral("font-size: 18px; font-weight: 600;")));
    outer->addWidget(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* area = new QWidget;
    area->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(area);
    centring->setContentsMargins(24, 24, 24, 24);
    auto* content = new QWidget(area);
    // The column is capped at 440 px, and the equal stretches on both sides keep it centred in
    // wider windows.
    content->setMaximumWidth(440);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    centring->addStretch(1);
    centring->addWidget(content, 4);
    centring->addStretch(1);
    scroll->setWidget(area);
    outer->addWidget(scroll, 1);

    QLabel* note = plainLabel(
        tx("profile.note", "E-posta ve ad soyad yalnizca goruntulenir; degistirilemez."), content,
        QStringLiteral("color: %1; font-size: 13px;").arg(mutedText(this).name()));
    note->setWordWrap(true);
    column->addWidget(note);

    // The camera button sits over the avatar's lower right edge.
    auto* avatarHolder = new QWidget(content);
    // The holder is 120 × 116. The 112 px avatar sits at x 4 and the 36 px camera button at (80,
    // 76), so the button's lower-right corner is at (116, 112), level with the avatar's bottom
    // edge.
    avatarHolder->setFixedSize(2 * ProfileAvatar::kRadius + 8, 2 * ProfileAvatar::kRadius + 4);
    m_avatar = new ProfileAvatar(avatarHolder);
    m_avatar->move(4, 0);
    m_camera = new QToolButton(avatarHolder);
    m_camera->setObjectName(QStringLiteral("cameraButton"));
    m_camera->setIcon(lineQIcon(LineIcon::camera, Qt::white, 18));
    m_camera->setIconSize(QSize(18, 18));
    m_camera->setFixedSize(36, 36);
    m_camera->setCursor(Qt::PointingHandCursor);
    m_camera->setToolTip(tx("profile.camera", "Kamera ikonu: galeriden sec"));
    // The border takes the window colour, which rings the button off from the avatar beneath it.
    // While busy, the button is disabled and turns grey.
    m_camera->setStyleSheet(
        QStringLiteral("QToolButton { background: #F9443A; border: 2px solid %1; border-radius: "
                       "18px; } QToolButton:disabled { background: #616161; }")
            .arg(palette().color(QPalette::Window).name()));
    m_camera->move(avatarHolder->width() - 40, avatarHolder->height() - 40);
    column->addWidget(avatarHolder, 0, Qt::AlignHCenter);
    QLabel* hint =
        plainLabel(tx("profile.cameraHint", "Kamera ikonu: galeriden sec"), content,
                   QStringLiteral("color: %1; font-size: 12px;").arg(mutedText(this).name()));
    column->addWidget(hint, 0, Qt::AlignHCenter);

    column->addWidget(
        readOnlyRow(LineIcon::email, tx("profile.email", "E-posta"), m_emailValue, content));
    column->addWidget(
        readOnlyRow(LineIcon::person, tx("profile.fullName", "Ad soyad"), m_nameValue, content));
    column->addWidget(
        readOnlyRow(LineIcon::admin, tx("profile.role", "Rol"), m_roleValue, content));

    auto startPick = [this] {
        // The task reaches the page through a QPointer and does nothing if the page is already
        // gone.
        startTask([self = QPointer<ProfilePage>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->pickPhoto();
            }
        });
    };
    m_pick = new GradientButton(WindowSizedButton::kUnbounded, tx("profile.pick", "Fotografi sec"),
                                false, std::nullopt, startPick, content);
    m_pick->setObjectName(QStringLiteral("pickPhoto"));
    column->addWidget(m_pick);
    m_remove = new OutlineActionButton(
        WindowSizedButton::kUnbounded, tx("profile.remove", "Fotografi kaldir"),
        [this] {
            startTask([self = QPointer<ProfilePage>(this)]() -> QCoro::Task<> {
                if (self) {
                    co_await self->removePhoto();
                }
            });
        },
        content);
    m_remove->setObjectName(QStringLiteral("removePhoto"));
    column->addWidget(m_remove);
    column->addStretch(1);
    // The camera button and the pick button start the same task.
    connect(m_camera, &QToolButton::clicked, this, startPick);

    if (m_store) {
        // Only the photo and the controls refresh here. Claims are not read again, so the e-mail,
        // name and role stay as they were when the page opened.
        connect(m_store.get(), &AuthStore::profileChanged, this, [this] {
            refreshPhoto();
            render();
        });
    }
    // Claims and photo state come first, so the first render can fill the rows and decide whether
    // removal is enabled.
    loadProfileClaims();
    refreshPhoto();
    render();
}

ProfilePage::~ProfilePage() = default;

QAbstractButton* ProfilePage::cameraButton() const {
    return m_camera;
}
QAbstractButton* ProfilePage::pickButton() const {
    return m_pick;
}
QAbstractButton* ProfilePage::removeButton() const {
    return m_remove;
}

QLabel* ProfilePage::rowValue(const QString& name) const {
    if (name == QLatin1String("email")) {
        return m_emailValue;
    }
    // Any name other than "email" or "fullName" returns the role label.
    return name == QLatin1String("fullName") ? m_nameValue : m_roleValue;
}

void ProfilePage::loadProfileClaims() {
    // For display only: the signature is not checked and nothing here grants anything.
    // Read in the token's own order: an object claim lists its keys as the token does.
    const std::optional<QByteArray> payload = decodeJwtPayload(currentAccessToken());
    // Without a payload the claims are an empty object, so every lookup misses. Name and role then
    // take the fallback, and the e-mail row shows "-".
    const WireJson claims = payload
                                ? WireJson::parse(payload->begin(), payload->end(), nullptr, false)
                                : WireJson::object();
    m_state.email =
        firstNonEmptyClaim(claims, {QStringLiteral("email"), QStringLiteral("unique_name")});
    // A full name kept by the store takes precedence over the token's name claims.
    const std::optional<QString> stored = m_store ? m_store->fullName() : std::nullopt;
    m_state.fullName =
        stored ? *stored
               : firstNonEmptyClaim(claims, {QStringLiteral("name"), QStringLiteral("given_name")});
    m_state.role = firstNonEmptyClaim(
        claims, {QStringLiteral("role"), QString::fromLatin1(kFrameworkRoleClaim)});
    if (m_state.fullName.isEmpty()) {
        m_state.fullName = kFallbackName;
    }
    if (m_state.role.isEmpty()) {
        m_state.role = kFallbackName;
    }
}

void ProfilePage::refreshPhoto() {
    const std::optional<QString> path = m_store ? m_store->profilePhotoPath() : std::nullopt;
    // hasPhoto is updated on every call, even when decoding is skipped below.
    const bool exists = path && !path->isEmpty() && QFileInfo::exists(*path);
    m_hasPhoto = exists;
    // Decoding is skipped unless the path or its existence has changed. For example, deleting the
    // file at the same path flips exists to false and clears the avatar.
    if (path == m_decodedPath && exists == m_decodedExists) {
        return;
    }
    m_decodedPath = path;
    m_decodedExists = exists;
    // A file that exists but does not decode (not an image, cut short, a folder, beyond the
    // reader's limits) shows the initial like a missing one; it can still be removed.
    m_avatar->setPhoto(exists
                           ? loadAvatarImage(*path, 2 * ProfileAvatar::kRadius, devicePixelRatioF())
                           : QImage());
}

void ProfilePage::render() {
    // Empty fields show as "-". The initial comes from the full name, which loadProfileClaims
    // never leaves empty.
    auto shown = [](const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; };
    // Values from the token and the store are shown flat: a pasted break stays a blank.
    m_emailValue->setText(singleLine(shown(m_state.email)));
    m_nameValue->setText(singleLine(shown(m_state.fullName)));
    m_roleValue->setText(singleLine(shown(m_state.role)));
    m_avatar->setInitial(avatarInitial(m_state.fullName));
    m_camera->setEnabled(!m_state.isBusy);
    m_pick->setEnabled(!m_state.isBusy);
    m_pick->setText(m_state.isBusy ? tx("profile.busy", "Isleniyor...")
                                   : tx("profile.pick", "Fotografi sec"));
    // Removal also needs a stored photo path naming something on disk; a file that fails to decode
    // still counts.
    m_remove->setEnabled(!m_state.isBusy && m_hasPhoto);
}

QCoro::Task<> ProfilePage::pickPhoto() {
    co_await runBusy(true);
}

QCoro::Task<> ProfilePage::removePhoto() {
    co_await runBusy(false);
}

QCoro::Task<> ProfilePage::runBusy(bool pick) {
    m_state.isBusy = true;
    render();
    QPointer<ProfilePage> self(this);
    // The store is copied into a local so it stays alive across the await even if the page is
    // deleted meanwhile. For the same reason, self is checked again afterwards.
    const std::shared_ptr<AuthStore> store = m_store;
    try {
        // With no store, nothing is awaited, and the busy state is set and cleared straight away.
        if (store && pick) {
            co_await store->pickProfilePhoto();
        } else if (store) {
            co_await store->removeProfilePhoto();
        }
    } catch (...) {
        // A failed preference write must not leave the photo controls disabled for good.
        if (self) {
            self->m_state.isBusy = false;
            self->render();
        }
        // The exception is rethrown after the reset, so the caller still sees the failure.
        throw;
    }
    if (self) {
        m_state.isBusy = false;
        render();
    }
}

} // namespace kivo
