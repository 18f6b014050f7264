#pragma once

#include "ui/Toast.h"

#include <QString>
#include <QWidget>

namespace kivo {

// The controllers' notifier interfaces each name the same four kinds of message; a page
// shows any of them as the toast of the same name.
template <typename Kind> ToastType toastTypeOf(Kind kind) {
    switch (kind) {
    case Kind::success:
        return ToastType::success;
    case Kind::error:
        return ToastType::error;
    case Kind::warning:
        return ToastType::warning;
    case Kind::info:
        return ToastType::info;
    }
    return ToastType::info;
}

template <typename Kind> void showPageToast(QWidget* page, Kind kind, const QString& message) {
    if (page) {
        showToast(page, message, toastTypeOf(kind));
    }
}

} // namespace kivo
