#pragma once

#include "remote/HostSessionController.h"
#include "rtc/DesktopCapturer.h"

#include <optional>

namespace kivo::bench {

// A host's dialogs answered at once: the viewer approved, the first screen shared, every
// file offer accepted into `folder` (none: the default folder), `file` picked when a file
// is asked for, recording refused. A viewer takes the file and offer answers.
class InstantDialogs final : public HostDialogs {
public:
    explicit InstantDialogs(rtc::DesktopCapturer& capturer) : m_capturer(capturer) {}
    QCoro::Task<bool> confirmStopSharing() override { co_return true; }
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override {
        co_return ConnectionRequestDecision::accept();
    }
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override {
        const QList<rtc::CaptureSourceKind> kinds{rtc::CaptureSourceKind::Screen};
        const QList<rtc::CaptureSourcePtr> sources = co_await m_capturer.getSources(kinds);
        if (sources.isEmpty()) {
            co_return rtc::CaptureSourcePtr();
        }
        co_return sources.first();
    }
    void dismissShareDialogs() override {}
    void dismissAll() override {}
    QCoro::Task<std::optional<QString>> pickFile() override {
        const std::optional<QString> answer = file;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        const std::optional<QString> answer = folder;
        co_return answer;
    }
    QCoro::Task<bool> confirmFileOffer(QString, qint64) override { co_return true; }
    QCoro::Task<bool> confirmRecording() override { co_return false; }

    std::optional<QString> file;
    std::optional<QString> folder;

private:
    rtc::DesktopCapturer& m_capturer;
};

} // namespace kivo::bench
