#pragma once

#include "remote/SessionDialogs.h"

#include <QPointer>
#include <QWidget>

namespace kivo {

// The session dialogs over the page `anchor`: Qt's file and folder dialogs (window-modal,
// without blocking the event loop) and the shared confirm dialog for the offer and the
// recording consent.
class PageSessionDialogs final : public SessionDialogs {
public:
    explicit PageSessionDialogs(QWidget* anchor) : m_anchor(anchor) {}

    QCoro::Task<std::optional<QString>> pickFile() override;
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;
    QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) override;
    QCoro::Task<bool> confirmRecording() override;

    // The text of the offer question.
    static QString fileOfferMessage(const QString& name, qint64 size);

private:
    QPointer<QWidget> m_anchor;
};

} // namespace kivo
