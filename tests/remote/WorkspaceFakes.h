#pragma once

// Fakes for the workspace state's tests: dialogs that only count their openings and
// toasts that are only recorded.

#include "remote/MultiConnectionPageState.h"

#include <QList>
#include <QPair>
#include <QString>

namespace kivo::test {

class FakeWorkspaceDialogs final : public WorkspaceDialogs {
public:
    QCoro::Task<> showNewConnectionDialog() override {
        ++newConnectionOpened;
        co_return;
    }
    void closeNewConnectionDialog() override { ++newConnectionClosed; }
    QCoro::Task<> showViewerHelp() override {
        ++helpOpened;
        co_return;
    }
    QCoro::Task<> showConnectionSettingsDialog(ViewerTab tab, std::optional<ConnectionSettings>,
                                               UpdateTabSettings onChange) override {
        // Only the tab id is kept and the settings are ignored. onChange is kept so a test can
        // invoke it as the dialog would.
        settingsTabs.append(tab.id);
        lastOnChange = std::move(onChange);
        co_return;
    }
    void dismissAll() override { ++dismissed; }

    int newConnectionOpened = 0;
    int newConnectionClosed = 0;
    int helpOpened = 0;
    int dismissed = 0;
    QStringList settingsTabs;
    UpdateTabSettings lastOnChange;
};

class RecordingWorkspaceNotifier final : public WorkspaceNotifier {
public:
    void toast(Kind kind, const QString& message) override { toasts.append({kind, message}); }
    // Returns an empty string while no toast has been shown.
    QString lastText() const { return toasts.isEmpty() ? QString() : toasts.last().second; }
    QList<QPair<Kind, QString>> toasts;
};

} // namespace kivo::test
