#include "remote/views/HostDialogsImpl.h"

#include "remote/views/ConnectionRequestDialog.h"
#include "remote/views/PageToast.h"
#include "remote/views/ShareSourcePicker.h"
#include "ui/ConfirmDialog.h"
#include "ui/DialogShell.h"
#include "ui/LineIcons.h"
#include "ui/Navigator.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QPainter>

namespace kivo {

namespace {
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

Navigator* HostDialogsImpl::anchorNavigator() const {
    return m_anchor ? Navigator::of(m_anchor) : nullptr;
}

QCoro::Task<bool> HostDialogsImpl::confirmStopSharing() {
    if (!m_anchor) {
        co_return false;
    }
    const QIcon stopIcon(lineIcon(LineIcon::stop, Qt::white, 28, m_anchor->devicePixelRatioF()));
    QCoro::Task<std::optional<bool>> shown = showConfirmDialog(
        m_anchor, QStringLiteral("Paylasimi Durdur"),
        QStringLiteral("Ekran paylasimini durdurmak istediginizden emin misiniz?"),
        QStringLiteral("Evet, Durdur"), stopIcon, true);
    // The dialog is open by now (the task runs up to its first wait): keep its route so
    // that closing the page can dismiss it.
    if (Navigator* navigator = Navigator::rootOf(m_anchor)) {
        m_confirm = navigator->topModal();
    }
    // Only a press on the confirm button stops; a tap outside counts as cancel.
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

QCoro::Task<std::optional<ConnectionRequestDecision>> HostDialogsImpl::askConnectionRequest() {
    // The request grows from its centre like the confirm dialog.
    Route* route = openDialogShell(anchorNavigator(), new ConnectionRequestDialog);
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
    DialogShellOptions options;
    options.entrance = DialogShellOptions::Entrance::fade;
    // Only the picker's own close ends it: there is no "dismiss" to read out.
    options.barrierDismissible = false;
    options.barrierLabel.clear();
    Route* route =
        openDialogShell(anchorNavigator(), new ShareSourcePicker(m_capturer, m_clock), options);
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
