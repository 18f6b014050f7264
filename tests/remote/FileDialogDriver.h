#pragma once

// Answers Qt's own file and folder dialog (not a native one) the way a user does: the path
// goes into the dialog and its accept button is pressed, or its cancel button is.

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace kivo::test {

// A file to pick: "notes.txt" holding "kivo" in `folder`; its path, or none when it could not
// be written.
inline std::optional<QString> fileToPick(const QTemporaryDir& folder) {
    const QString path = folder.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("kivo") != 4) {
        return std::nullopt;
    }
    return path;
}

// The file dialog open in `window` (null: anywhere), or null.
inline QFileDialog* shownFileDialog(QWidget* window = nullptr) {
    const QList<QWidget*> widgets =
        window ? window->findChildren<QWidget*>() : QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

// Chooses `path` (a file or a folder, per the dialog's mode), or cancels without one.
inline bool answerFileDialog(QFileDialog* dialog, const std::optional<QString>& path) {
    if (dialog->testOption(QFileDialog::DontUseNativeDialog) == false &&
        !QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) {
        return false;
    }
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    if (!buttons) {
        return false;
    }
    QPushButton* button = buttons->button(path ? QDialogButtonBox::Open : QDialogButtonBox::Cancel);
    if (!button) {
        return false;
    }
    if (path) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (dialog->fileMode() == QFileDialog::Directory) {
            // Into the folder, as a user goes, and "Choose" there.
            dialog->setDirectory(*path);
        } else if (name) {
            // The path pasted into the name field (selectFile() leaves a focused field alone).
            name->setText(*path);
        } else {
            return false;
        }
        if (!QTest::qWaitFor([button] { return button->isEnabled(); })) {
            return false;
        }
    }
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

} // namespace kivo::test
