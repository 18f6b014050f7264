/*
 * Opens the shared path picker over the active window for one existing image file and returns its
 * optional result unchanged.
 */
#include "pages/PhotoFileDialog.h"

#include "ui/ModalWait.h"

#include <QApplication>

namespace kivo {

QCoro::Task<std::optional<QString>> PhotoFileDialog::pickImageFile() {
    const QString title = QStringLiteral("Profil fotoğrafı seç");
    const QString filter = QStringLiteral("Resimler (*.png *.jpg *.jpeg *.bmp *.gif *.webp)");
    QCoro::Task<std::optional<QString>> picking =
        pickPath(QApplication::activeWindow(), title, QFileDialog::ExistingFile, filter);
    std::optional<QString> chosen = co_await std::move(picking);
    co_return chosen;
}

} // namespace kivo
