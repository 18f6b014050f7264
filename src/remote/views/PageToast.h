#pragma once

#include "remote/NoticeKinds.h"
#include "ui/Toast.h"

#include <QString>
#include <QWidget>

namespace kivo {

// A page shows any of the controllers' kinds of message as the toast of the same name.
template <typename Kind> ToastType toastTypeOf(Kind kind) {
    return sameKind<ToastType>(kind);
}

template <typename Kind> void showPageToast(QWidget* page, Kind kind, const QString& message) {
    if (page) {
        showToast(page, message, toastTypeOf(kind));
    }
}

} // namespace kivo
