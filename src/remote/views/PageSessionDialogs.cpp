/*
 * Provides a session's dialogs on top of the page widget m_anchor: file and folder pickers through
 * pickPath, and yes/no confirmations through showConfirmDialog, each as a QCoro task. Each method
 * returns the empty or refusing result at once when the anchor is gone, and creates its dialog
 * task as a named local before awaiting it.
 */
#include "remote/views/PageSessionDialogs.h"

#include "remote/FileTransfer.h"
#include "ui/ConfirmDialog.h"
#include "ui/LineIcons.h"
#include "ui/ModalWait.h"

namespace kivo {

namespace {

QIcon iconOf(QWidget* anchor, LineIcon icon) {
    // Uses the anchor's device pixel ratio so the 28 px icon stays sharp; without an anchor it
    // falls back to 1.0.
    return QIcon(lineIcon(icon, Qt::white, 28, anchor ? anchor->devicePixelRatioF() : 1.0));
}

} // namespace

QString PageSessionDialogs::fileOfferMessage(const QString& name, qint64 size) {
    // The size is shown through FileTransfer::kilobytes.
    return QStringLiteral("Karsi taraf size \"%1\" dosyasini gondermek istiyor.\nBoyut: %2 KB\n\n"
                          "Kabul etmek ister misiniz?")
        .arg(name, FileTransfer::kilobytes(size));
}

QCoro::Task<std::optional<QString>> PageSessionDialogs::pickFile() {
    const QString title = QStringLiteral("Dosya secin");
    // Without an anchor there is no parent for the dialog, so no picker opens.
    if (!m_anchor) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> picking =
        pickPath(m_anchor, title, QFileDialog::ExistingFile);
    std::optional<QString> chosen = co_await std::move(picking);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> PageSessionDialogs::pickFolder(QString title) {
    if (!m_anchor) {
        co_return std::nullopt;
    }
    // A cancelled picker gives std::nullopt.
    QCoro::Task<std::optional<QString>> picking = pickPath(m_anchor, title, QFileDialog::Directory);
    std::optional<QString> chosen = co_await std::move(picking);
    co_return chosen;
}

QCoro::Task<bool> PageSessionDialogs::confirmFileOffer(QString name, qint64 size) {
    if (!m_anchor) {
        co_return false;
    }
    // Made before the wait: g++ 12 destroys temporaries inside a co_await twice.
    QCoro::Task<std::optional<bool>> shown =
        showConfirmDialog(m_anchor, QStringLiteral("Dosya Transferi"), fileOfferMessage(name, size),
                          QStringLiteral("Kabul Et"), iconOf(m_anchor, LineIcon::fileUpload), false,
                          QStringLiteral("Reddet"));
    // Escape or a tap outside gives none: a refusal.
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

// Same flow as confirmFileOffer: no anchor, or a dismissed dialog, means no consent.
QCoro::Task<bool> PageSessionDialogs::confirmRecording() {
    if (!m_anchor) {
        co_return false;
    }
    QCoro::Task<std::optional<bool>> shown = showConfirmDialog(
        m_anchor, QStringLiteral("Kayit Onayi"),
        QStringLiteral("Karsi taraf oturumu kayda almak istiyor. Onayliyor musunuz?"),
        QStringLiteral("Evet"), iconOf(m_anchor, LineIcon::recordDotRimmed), false,
        QStringLiteral("Hayir"));
    const std::optional<bool> answer = co_await std::move(shown);
    // A dismissal counts as "Hayir".
    co_return answer.value_or(false);
}

} // namespace kivo
