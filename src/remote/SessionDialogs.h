#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kivo {

// The dialogs a running session opens on both sides: the file and folder pickers, the
// incoming-offer question and the recording consent. The pages hand in the real ones;
// tests answer them directly.
class SessionDialogs {
public:
    virtual ~SessionDialogs() = default;
    // One file to send; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFile() = 0;
    // A folder to save into; none when the user cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title) = 0;
    // The peer offers a file ("Dosya Transferi"): true only for "Kabul Et". `name` is
    // already made safe for a file name; it comes from the peer and is shown as plain text.
    virtual QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) = 0;
    // The peer asks to record the session ("Kayit Onayi"); true only for "Evet".
    virtual QCoro::Task<bool> confirmRecording() = 0;
};

// Refuses every question and picks nothing: for a controller made without dialogs.
std::shared_ptr<SessionDialogs> refusingSessionDialogs();

// How a session feature wants a toast raised.
enum class NoticeKind { success, error, warning, info };

} // namespace kivo
