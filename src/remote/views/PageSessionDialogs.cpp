#include "remote/views/PageSessionDialogs.h"

#include "remote/FileTransfer.h"
#include "remote/views/HostIcons.h"
#include "ui/ConfirmDialog.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QTextBoundaryFinder>

namespace kivo {

namespace {

QCoro::Task<std::optional<QString>> runFileDialog(QPointer<QWidget> anchor, QString title,
                                                  QFileDialog::FileMode mode) {
    if (!anchor) {
        co_return std::nullopt;
    }
    QPointer<QFileDialog> dialog = new QFileDialog(anchor->window(), title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory) {
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<QString> chosen = dialog->selectedFiles().first();
    co_return chosen;
}

QIcon iconOf(QWidget* anchor, HostIcon icon) {
    return QIcon(hostIcon(icon, Qt::white, 28, anchor ? anchor->devicePixelRatioF() : 1.0));
}

} // namespace

namespace {

// A name without spaces can be longer than the dialog is wide: a line may then break after
// any character of a long run (never inside one), so the whole name and its extension show.
QString breakableName(const QString& name) {
    constexpr int kLongRun = 24;
    QString result;
    int run = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    for (qsizetype start = 0; start < name.size();) {
        const qsizetype end = graphemes.toNextBoundary();
        const QString character = name.mid(start, end - start);
        run = character.at(0).isSpace() ? 0 : run + 1;
        if (run > kLongRun) {
            result += QChar(0x200B); // zero-width space: a line may break here
        }
        result += character;
        start = end;
    }
    return result;
}

} // namespace

QString PageSessionDialogs::fileOfferMessage(const QString& name, qint64 size) {
    return QStringLiteral("Karsi taraf size \"%1\" dosyasini gondermek istiyor.\nBoyut: %2 KB\n\n"
                          "Kabul etmek ister misiniz?")
        .arg(breakableName(name), FileTransfer::kilobytes(size));
}

QCoro::Task<std::optional<QString>> PageSessionDialogs::pickFile() {
    const QString title = QStringLiteral("Dosya secin");
    std::optional<QString> chosen =
        co_await runFileDialog(m_anchor, title, QFileDialog::ExistingFile);
    co_return chosen;
}

QCoro::Task<std::optional<QString>> PageSessionDialogs::pickFolder(QString title) {
    std::optional<QString> chosen = co_await runFileDialog(m_anchor, title, QFileDialog::Directory);
    co_return chosen;
}

QCoro::Task<bool> PageSessionDialogs::confirmFileOffer(QString name, qint64 size) {
    if (!m_anchor) {
        co_return false;
    }
    // Made before the wait: g++ 12 destroys temporaries inside a co_await twice.
    QCoro::Task<std::optional<bool>> shown =
        showConfirmDialog(m_anchor, QStringLiteral("Dosya Transferi"), fileOfferMessage(name, size),
                          QStringLiteral("Kabul Et"), iconOf(m_anchor, HostIcon::sendFile), false,
                          QStringLiteral("Reddet"));
    // Escape or a tap outside gives none: a refusal.
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

QCoro::Task<bool> PageSessionDialogs::confirmRecording() {
    if (!m_anchor) {
        co_return false;
    }
    QCoro::Task<std::optional<bool>> shown = showConfirmDialog(
        m_anchor, QStringLiteral("Kayit Onayi"),
        QStringLiteral("Karsi taraf oturumu kayda almak istiyor. Onayliyor musunuz?"),
        QStringLiteral("Evet"), iconOf(m_anchor, HostIcon::recordDot), false,
        QStringLiteral("Hayir"));
    const std::optional<bool> answer = co_await std::move(shown);
    co_return answer.value_or(false);
}

} // namespace kivo
