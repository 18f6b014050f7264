/*
 * Turns Qt dialogs into awaitable coroutines. execModal opens a dialog window-modal and suspends
 * until it finishes. pickPath builds a self-deleting file dialog and reads its selection through
 * execModal.
 */
#include "ui/ModalWait.h"

#include "core/Waiter.h"

namespace kivo {

QCoro::Task<int> execModal(QPointer<QDialog> dialog) {
    if (!dialog) {
        co_return QDialog::Rejected;
    }
    // Delete-on-close is turned off for the wait so the dialog still exists when the coroutine
    // resumes. The saved flag brings that deletion back afterwards.
    const bool deleteOnClose = dialog->testAttribute(Qt::WA_DeleteOnClose);
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Stays Rejected if the finished handler never runs.
    int result = QDialog::Rejected;
    Waiter finished;
    finished.on(dialog.data(), &QDialog::finished, [&result](int code) { result = code; });
    dialog->open();
    co_await finished;
    if (dialog && deleteOnClose) {
        dialog->deleteLater();
    }
    co_return result;
}

QCoro::Task<std::optional<QString>> pickPath(QPointer<QWidget> parent, QString title,
                                             QFileDialog::FileMode mode, QString nameFilter) {
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(mode);
    if (mode == QFileDialog::Directory) {
        dialog->setOption(QFileDialog::ShowDirsOnly);
    }
    if (!nameFilter.isEmpty()) {
        dialog->setNameFilter(nameFilter);
    }
    QCoro::Task<int> shown = execModal(dialog.data());
    const int result = co_await std::move(shown);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        co_return std::nullopt;
    }
    std::optional<QString> chosen = dialog->selectedFiles().first();
    co_return chosen;
}

} // namespace kivo
