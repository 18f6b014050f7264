/*
 * Supplies a SessionDialogs whose every coroutine finishes at once with no choice: no file, no
 * folder, and false for each offer and recording question.
 */
#include "remote/SessionDialogs.h"

namespace kivo {

namespace {

class RefusingSessionDialogs final : public SessionDialogs {
public:
    QCoro::Task<std::optional<QString>> pickFile() override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override { co_return std::nullopt; }
    QCoro::Task<bool> confirmFileOffer(QString, qint64) override { co_return false; }
    QCoro::Task<bool> confirmRecording() override { co_return false; }
};

} // namespace

std::shared_ptr<SessionDialogs> refusingSessionDialogs() {
    // Each call makes a new object, owned by whoever holds the returned pointer.
    return std::make_shared<RefusingSessionDialogs>();
}

} // namespace kivo
