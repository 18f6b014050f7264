#include "pages/PhotoFileDialog.h"

#include <QApplication>
#include <QFileDialog>

namespace kivo {

QCoro::Task<std::optional<QString>> PhotoFileDialog::pickImageFile() {
    const QString path = QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QStringLiteral("Profil fotoğrafı seç"), QString(),
        QStringLiteral("Resimler (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"));
    if (path.isEmpty()) {
        co_return std::nullopt;
    }
    co_return path;
}

} // namespace kivo
