#pragma once

#include <QDialog>
#include <QFileDialog>
#include <QPointer>

#include <QCoroTask>

#include <optional>

namespace kivo {

// The one way a coroutine waits for a dialog of its own (not a navigator route): shows
// `dialog` window-modal and completes with its result code once it has finished, or with
// QDialog::Rejected when it is deleted first (its window went). A dialog that deletes itself
// on close would be gone before the wait resumed; it is kept until then and deleted later,
// so read what it holds (the chosen files) right after the wait, before the next one.
QCoro::Task<int> execModal(QPointer<QDialog> dialog);

// Qt's file dialog over the window of `parent` (none: a window of its own) for one existing
// file, or one folder with QFileDialog::Directory: the chosen path, or none when cancelled.
QCoro::Task<std::optional<QString>> pickPath(QPointer<QWidget> parent, QString title,
                                             QFileDialog::FileMode mode,
                                             QString nameFilter = QString());

} // namespace kivo
