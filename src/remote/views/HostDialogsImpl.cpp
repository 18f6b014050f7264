#include "remote/views/HostDialogsImpl.h"

#include "remote/views/ConnectionRequestDialog.h"
#include "remote/views/HostIcons.h"
#include "remote/views/ShareSourcePicker.h"
#include "ui/Navigator.h"
#include "ui/Toast.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace kivo {

namespace {
const QColor kBarrier(0, 0, 0, 153);
const QColor kAccent(0xF9, 0x44, 0x3A);

QLabel* blurredStillOver(QWidget* page) {
    const QPixmap shot = page->grab();
    QGraphicsScene scene;
    auto* item = scene.addPixmap(shot);
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(14);
    item->setGraphicsEffect(blur);
    QImage out(shot.size(), QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(shot.devicePixelRatio());
    out.fill(QColor(0x0A, 0x0A, 0x0A));
    QPainter p(&out);
    scene.render(&p, QRectF(),
                 QRectF(QPointF(0, 0), QSizeF(shot.size()) / shot.devicePixelRatio()));
    p.end();
    auto* label = new QLabel(page);
    label->setObjectName(QStringLiteral("blurredPage"));
    label->setPixmap(QPixmap::fromImage(out));
    label->setGeometry(page->rect());
    label->show();
    label->raise();
    return label;
}
} // namespace

HostDialogsImpl::HostDialogsImpl(QWidget* anchor, rtc::DesktopCapturer& capturer, Clock& clock)
    : m_anchor(anchor), m_capturer(capturer), m_clock(clock) {}

Route* HostDialogsImpl::open(QWidget* content, bool barrierDismissible) {
    Navigator* navigator = m_anchor ? Navigator::of(m_anchor) : nullptr;
    if (!navigator) {
        delete content;
        return nullptr;
    }
    ModalOptions options;
    options.barrierDismissible = barrierDismissible;
    options.barrierColor = kBarrier;
    Route* route = navigator->openModal(content, options);
    // The card fades in over 300 ms; the effect goes once it is fully shown.
    auto* fade = new QGraphicsOpacityEffect(content);
    fade->setOpacity(0.0);
    content->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", content);
    animation->setDuration(300);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QPropertyAnimation::finished, content,
                     [content] { content->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return route;
}

QCoro::Task<bool> HostDialogsImpl::confirmStopSharing() {
    Route* route = open(new StopSharingConfirmCard, true);
    if (!route) {
        co_return false;
    }
    m_confirm = route;
    const RouteResult result = co_await route->result();
    co_return result && result->toBool();
}

QCoro::Task<std::optional<ConnectionRequestDecision>> HostDialogsImpl::askConnectionRequest() {
    Route* route = open(new ConnectionRequestDialog, true);
    if (!route) {
        co_return std::nullopt;
    }
    m_request = route;
    // What lies behind the card is blurred while it is open: a blurred still of the page
    // lies over it (an effect on the live page misplaces its scrolled content).
    QPointer<QLabel> still = m_anchor ? blurredStillOver(m_anchor) : nullptr;
    const RouteResult result = co_await route->result();
    if (still) {
        still->deleteLater();
    }
    co_return ConnectionRequestDialog::decisionOf(result);
}

QCoro::Task<rtc::CaptureSourcePtr> HostDialogsImpl::pickShareSource() {
    Route* route = open(new ShareSourcePicker(m_capturer, m_clock), false);
    if (!route) {
        co_return rtc::CaptureSourcePtr();
    }
    m_picker = route;
    const RouteResult result = co_await route->result();
    co_return ShareSourcePicker::sourceOf(result);
}

void HostDialogsImpl::dismissShareDialogs() {
    for (QPointer<Route>* route : {&m_request, &m_picker}) {
        if (*route) {
            (*route)->dismiss();
        }
    }
}

void HostDialogsImpl::dismissAll() {
    dismissShareDialogs();
    if (m_confirm) {
        m_confirm->dismiss();
    }
}

// ---- confirm card -----------------------------------------------------------------------

StopSharingConfirmCard::StopSharingConfirmCard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("stopSharingConfirm"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 24);
    column->setSpacing(0);
    auto* icon = new QLabel(this);
    icon->setFixedSize(56, 56);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(hostIcon(HostIcon::stop, kAccent, 28, devicePixelRatioF()));
    icon->setStyleSheet(QStringLiteral("background: rgba(249,68,58,0.16); border-radius: 16px;"));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("Paylasimi Durdur"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 20px; font-weight: 700;"));
    column->addWidget(title);
    column->addSpacing(10);
    auto* message = new QLabel(
        QStringLiteral("Ekran paylasimini durdurmak istediginizden emin misiniz?"), this);
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignCenter);
    message->setStyleSheet(QStringLiteral("color: #B0B0B0; font-size: 14px;"));
    column->addWidget(message);
    column->addSpacing(24);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* cancel = new RequestDialogButton(QStringLiteral("Vazgec"), true, this);
    auto* confirm = new RequestDialogButton(QStringLiteral("Evet, Durdur"), false, this);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    confirm->setObjectName(QStringLiteral("confirmAccept"));
    row->addWidget(cancel, 1);
    row->addWidget(confirm, 1);
    column->addLayout(row);
    QObject::connect(cancel, &QAbstractButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->complete(false);
        }
    });
    QObject::connect(confirm, &QAbstractButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->complete(true);
        }
    });
}

void StopSharingConfirmCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(QColor(0x16, 0x16, 0x16, 242));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

// ---- toasts -----------------------------------------------------------------------------

void PageToastNotifier::toast(Kind kind, const QString& message) {
    if (!m_page) {
        return;
    }
    ToastType type = ToastType::info;
    switch (kind) {
    case Kind::success:
        type = ToastType::success;
        break;
    case Kind::error:
        type = ToastType::error;
        break;
    case Kind::warning:
        type = ToastType::warning;
        break;
    case Kind::info:
        type = ToastType::info;
        break;
    }
    showToast(m_page, message, type);
}

} // namespace kivo
