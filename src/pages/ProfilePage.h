#pragma once

#include "core/WireJson.h"

#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <QCoroTask>

#include <memory>

class QAbstractButton;
class QLabel;
class QToolButton;

namespace kivo {

class AuthStore;
class GradientButton;
class OutlineActionButton;

// The role claim type of tokens issued by the Windows identity framework.
inline constexpr char kFrameworkRoleClaim[] =
    "http://schemas.microsoft.com/ws/2008/06/identity/claims/role";

// How a claim reads on the page: a text as it is, a whole number without ".0", true/false,
// a list as "[a, b]" and an object as "{k: v}", both with their items in this same form.
// Objects keep the order of their keys in the token.
QString claimText(const WireJson& value);
// The text of the first of `names` whose claim is present, not null and not empty; "".
QString firstNonEmptyClaim(const WireJson& claims, const QStringList& names);

struct ProfilePageState {
    QString email;
    QString fullName;
    QString role;
    bool isBusy = false; // a photo choice or removal runs
};

// The round avatar: the photo when it decodes, else the name's initial in the accent colour.
class ProfileAvatar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 56;

    explicit ProfileAvatar(QWidget* parent = nullptr);
    void setInitial(const QString& initial);
    void setPhoto(QImage photo);
    bool showsPhoto() const { return !m_photo.isNull(); }
    QString initial() const { return m_initial; }
    QSize sizeHint() const override { return {2 * kRadius, 2 * kRadius}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_initial;
    QImage m_photo;
};

// The signed-in user's e-mail, name and role (read once, when the page opens) and a local
// profile photo. Nothing on it goes to the server.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    explicit ProfilePage(std::shared_ptr<AuthStore> store, QWidget* parent = nullptr);
    ~ProfilePage() override;

    const ProfilePageState& state() const { return m_state; }
    // A photo path is stored and names something on disk (it may still fail to decode).
    bool hasPhoto() const { return m_hasPhoto; }
    ProfileAvatar* avatar() const { return m_avatar; }
    QAbstractButton* cameraButton() const;
    QAbstractButton* pickButton() const;
    QAbstractButton* removeButton() const;
    // The value label of a read-only row: "email", "fullName" or "role".
    QLabel* rowValue(const QString& name) const;

    void loadProfileClaims();
    QCoro::Task<> pickPhoto();
    QCoro::Task<> removePhoto();

private:
    QCoro::Task<> runBusy(bool pick);
    void refreshPhoto();
    void render();

    std::shared_ptr<AuthStore> m_store;
    ProfilePageState m_state;
    bool m_hasPhoto = false;
    // What the avatar's image was decoded from, so a rebuild does not decode it again.
    std::optional<QString> m_decodedPath;
    bool m_decodedExists = false;

    ProfileAvatar* m_avatar;
    QToolButton* m_camera;
    GradientButton* m_pick;
    OutlineActionButton* m_remove;
    QLabel* m_emailValue;
    QLabel* m_nameValue;
    QLabel* m_roleValue;
};

} // namespace kivo
