#include "remote/views/HostDialogsImpl.h"

#include "remote/views/ConnectionRequestDialog.h"
#include "remote/views/HostIcons.h"
#include "remote/views/PageToast.h"
#include "remote/views/ShareSourcePicker.h"
#include "ui/ClockAnimation.h"
#include "ui/ConfirmDialog.h"
#include "ui/Navigator.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsOpacityEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>

namespace kivo {

namespace {
const QColor kBarrier(0, 0, 0, 153);

// The confirmation opens on the outermost navigator, over the whole window.
Navigator* rootNavigatorOf(QWidget* context) {
    Navigator* navigator = Navigator::of(context);
    while (navigator && navigator->parentWidget()) {
        Navigator* outer = Navigator::of(navigator->parentWidget());
        if (!outer) {
            break;
        }
        navigator = outer;
    }
    return navigator;
}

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
    : m_anchor(anchor), m_capturer(capturer), m_clock(clock), m_session(anchor) {}

Route* HostDialogsImpl::open(QWidget* content, bool barrierDismissible, Entrance entrance) {
    Navigator* navigator = m_anchor ? Navigator::of(m_anchor) : nullptr;
    if (!navigator) {
        delete content;
        return nullptr;
    }
    ModalOptions options;
    options.barrierDismissible = barrierDismissible;
    options.barrierColor = kBarrier;
    if (entrance == Entrance::pop) {
        // The same entrance as the confirm dialog: it grows from its centre while fading in.
        auto* animation = new ClockAnimation(dialogClock(), kDialogTransition);
        QWidget* wrapped = buildDialogPopTransition(animation, content);
        animation->setParent(wrapped);
        Route* route = navigator->openModal(wrapped, options);
        if (QWidget* barrier = wrapped->parentWidget()) {
            barrier->setAccessibleName(QStringLiteral("dismiss"));
        }
        animation->forward();
        return route;
    }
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
    if (!m_anchor) {
        co_return false;
    }
    const QIcon stopIcon(hostIcon(HostIcon::stop, Qt::white, 28, m_anchor->devicePixelRatioF()));
    QCoro::Task<std::optional<bool>> shown = showConfirmDialog(
        m_anchor, QStringLiteral("Paylasimi Durdur"),
        QStringLiteral("Ekran paylasimini durdurmak istediginizden emin misiniz?"),
        QStringLiteral("Evet, Durdur"), stopIcon, true);
    // The dialog is open by now (the task runs up to its first wait): keep its route so
    // that closing the page can dismiss it.
    if (Navigator* navigator = rootNavigatorOf(m_anchor)) {
        m_confirm = navigator->topModal();
    }
    // Only a press on the confirm button stops; a tap outside counts as cancel.
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

QCoro::Task<std::optional<ConnectionRequestDecision>> HostDialogsImpl::askConnectionRequest() {
    Route* route = open(new ConnectionRequestDialog, true, Entrance::pop);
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
    Route* route = open(new ShareSourcePicker(m_capturer, m_clock), false, Entrance::fade);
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

// ---- toasts -----------------------------------------------------------------------------

void PageToastNotifier::toast(Kind kind, const QString& message) {
    showPageToast(m_page.data(), kind, message);
}

} // namespace kivo
