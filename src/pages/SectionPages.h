#pragma once

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>

namespace kivo {

class SessionPages;

// The one place where the shell and its menus get the pages that other work brings: the
// dashboard, devices and settings sections, the profile page, the feedback dialog and the
// e-mail verification page. Until a page exists here, a plain titled stand-in is given.
namespace sectionpages {

// `sessionPages` opens the host page and the viewer's workspace from the dashboard.
QWidget* dashboardPage(std::function<void()> onAddDevice,
                       std::shared_ptr<SessionPages> sessionPages);
QWidget* devicesPage();
QWidget* settingsPage();
// Pushed: it has a back arrow.
QWidget* profilePage();
QCoro::Task<> showFeedbackDialog(QWidget* context);
// Pushed; its route ends with true once the address is verified, with none otherwise.
QWidget* verifyEmailPage(const QString& userId, const QString& email, const QString& password);

} // namespace sectionpages

// A page that only shows its title (and a back arrow when it is pushed).
class StandInPage : public QWidget {
    Q_OBJECT
public:
    StandInPage(const QString& title, bool pushed, QWidget* parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

} // namespace kivo
