#pragma once

#include "core/UpdateDialogs.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoroSignal>

#include <deque>

namespace kivo::test {

// The updater's dialogs without widgets: each call is written to `log`; the offer and
// required dialogs take their answers from `answers` in order and, when none is queued,
// stay open until answer() is called.
class FakeUpdateDialogs : public QObject, public UpdateDialogs {
    Q_OBJECT
public:
    // Entries in call order: "checkProgress", "downloadProgress", "<name> closed",
    // "info:<message>", "offer:<current>:<latest>:auto|manual", "required:<current>:<required>"
    // and "missing:<current>:<required>".
    QStringList log;
    std::deque<UpdateChoice> answers;
    // What missingInstaller returns when it is given a context; with a null context it returns
    // false whatever this holds.
    bool pressCloseOnMissingInstaller = true;
    int openDialogs = 0; // offer, required and missing-installer dialogs still open
    int progressOpen = 0;

    // The choice is stored before the emit because a waiting next() reads m_answer only after the
    // signal resumes it. With nothing waiting, the choice is just stored and is not added to
    // `answers`.
    void answer(UpdateChoice choice) {
        m_answer = choice;
        Q_EMIT answered();
    }
    QStringList infos() const {
        QStringList out;
        for (const QString& entry : log) {
            if (entry.startsWith(QLatin1String("info:"))) {
                // mid(5) drops the five characters of "info:".
                out.append(entry.mid(5));
            }
        }
        return out;
    }
    // A plain prefix match, so count("checkProgress") also counts "checkProgress closed"; use
    // count("offer:") to count offers alone.
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& entry : log) {
            n += entry.startsWith(prefix) ? 1 : 0;
        }
        return n;
    }

    std::unique_ptr<ProgressDialogHandle> openCheckProgress(QObject* context) override {
        return progress(context, QStringLiteral("checkProgress"));
    }
    std::unique_ptr<ProgressDialogHandle> openDownloadProgress(QObject* context) override {
        return progress(context, QStringLiteral("downloadProgress"));
    }
    void showUpdateInfo(QObject* context, const QString& message) override {
        if (context) {
            log.append(QStringLiteral("info:") + message);
        }
    }
    QCoro::Task<UpdateChoice> offerUpdate(QObject* context, QString current, QString latest,
                                          bool silent) override {
        // For example, offerUpdate(ctx, "1.0", "1.1", true) logs "offer:1.0:1.1:auto".
        log.append(
            QStringLiteral("offer:%1:%2:%3")
                .arg(current, latest, silent ? QStringLiteral("auto") : QStringLiteral("manual")));
        UpdateChoice choice = co_await next(context);
        co_return choice;
    }
    QCoro::Task<UpdateChoice> requiredUpdate(QObject* context, QString current,
                                             QString required) override {
        log.append(QStringLiteral("required:%1:%2").arg(current, required));
        UpdateChoice choice = co_await next(context);
        co_return choice;
    }
    QCoro::Task<bool> missingInstaller(QObject* context, QString current,
                                       QString required) override {
        log.append(QStringLiteral("missing:%1:%2").arg(current, required));
        co_return context&& pressCloseOnMissingInstaller;
    }

Q_SIGNALS:
    void answered();

private:
    class Handle final : public ProgressDialogHandle {
    public:
        Handle(FakeUpdateDialogs* owner, QString name) : m_owner(owner), m_name(std::move(name)) {}
        // m_open makes the decrement and the log entry happen once only. The QPointer becomes null
        // once the fake is destroyed, so a later close() does nothing.
        void close() override {
            if (m_open && m_owner) {
                m_open = false;
                --m_owner->progressOpen;
                m_owner->log.append(m_name + QStringLiteral(" closed"));
            }
        }

    private:
        QPointer<FakeUpdateDialogs> m_owner;
        QString m_name;
        bool m_open = true;
    };

    // A null context gives no handle and logs nothing, so callers must cope with nullptr.
    std::unique_ptr<ProgressDialogHandle> progress(QObject* context, const QString& name) {
        if (!context) {
            return nullptr;
        }
        ++progressOpen;
        log.append(name);
        return std::make_unique<Handle>(this, name);
    }

    // A null context gives None at once. Otherwise the oldest queued answer is used. With an empty
    // queue, the dialog counts as open until answer() is called.
    QCoro::Task<UpdateChoice> next(QObject* context) {
        if (!context) {
            co_return UpdateChoice::None;
        }
        if (!answers.empty()) {
            const UpdateChoice choice = answers.front();
            answers.pop_front();
            co_return choice;
        }
        ++openDialogs;
        // Suspends until answer() emits answered().
        co_await qCoro(this, &FakeUpdateDialogs::answered);
        --openDialogs;
        co_return m_answer;
    }

    // The value of the last answer() call, read by next() after it resumes.
    UpdateChoice m_answer = UpdateChoice::None;
};

} // namespace kivo::test
