/*
 * Test doubles for the session's dialog and transfer-owner interfaces. FakeSessionDialogs answers
 * each prompt from a public field that the test sets beforehand, and it counts or records every
 * call. FakeTransferOwner reports the shown state and size limits the test configured, and it
 * appends every notice, banner and state change to lists and counters. A test sets the answers,
 * drives the code under test, and then reads those lists back.
 */
#pragma once

// Fakes shared by the file, clipboard and recording tests: dialogs answered by the test
// and an owner that records every toast and banner.

#include "remote/FileTransfer.h"
#include "remote/SessionDialogs.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace kivo::test {

class FakeSessionDialogs : public SessionDialogs {
public:
    QCoro::Task<std::optional<QString>> pickFile() override {
        ++pickFileCount;
        // The answer is read when the call runs. If pickFileAnswer was never set, the result is an
        // empty optional.
        std::optional<QString> answer = pickFileAnswer;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString title) override {
        // Titles are kept in call order so a test can tell which prompt asked for a folder.
        folderTitles.append(title);
        std::optional<QString> answer = pickFolderAnswer;
        co_return answer;
    }
    QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) override {
        // Each offer is recorded before the fixed answer is returned, so a declined offer still
        // appears in offers.
        offers.append({name, size});
        co_return offerAnswer;
    }
    QCoro::Task<bool> confirmRecording() override {
        ++recordingAsked;
        co_return recordingAnswer;
    }

    std::optional<QString> pickFileAnswer;
    std::optional<QString> pickFolderAnswer;
    // Both answers default to yes, so a test only sets them to exercise a refusal.
    bool offerAnswer = true;
    bool recordingAnswer = true;
    int pickFileCount = 0;
    int recordingAsked = 0;
    QStringList folderTitles;
    QList<QPair<QString, qint64>> offers;
};

// One call's arguments to showTransferBanner, stored as given; an empty text or progress stays
// empty.
struct BannerState {
    std::optional<QString> text;
    std::optional<double> progress;
    bool isError = false;
    bool autoHide = false;
};

class FakeTransferOwner : public FileTransferOwner {
public:
    bool isShown() const override { return shown; }
    void notice(NoticeKind kind, const QString& text) override { notices.append({kind, text}); }
    void showTransferBanner(std::optional<QString> text, std::optional<double> progress,
                            bool isError, bool autoHide) override {
        banners.append({text, progress, isError, autoHide});
    }
    void fileStateChanged() override { ++stateChanges; }
    qint64 maxFileSizeBytes() const override { return maxBytes; }
    qint64 fileLimitMegabytes() const override { return limitMb; }
    bool autoAcceptFiles() const override { return autoAccept; }

    QStringList noticeTexts() const {
        QStringList texts;
        for (const auto& n : notices) {
            texts.append(n.second);
        }
        return texts;
    }
    // Banner texts without repeats of the same text in a row.
    QStringList bannerTexts() const {
        QStringList texts;
        for (const BannerState& b : banners) {
            const QString t = b.text.value_or(QStringLiteral("<none>"));
            if (texts.isEmpty() || texts.last() != t) {
                texts.append(t);
            }
        }
        return texts;
    }

    bool shown = true;
    // 200 × 1048576 = 209715200 bytes, which is the same limit as limitMb's 200.
    qint64 maxBytes = 200 * 1048576LL;
    qint64 limitMb = 200;
    bool autoAccept = false;
    QList<QPair<NoticeKind, QString>> notices;
    QList<BannerState> banners;
    int stateChanges = 0;
};

} // namespace kivo::test
