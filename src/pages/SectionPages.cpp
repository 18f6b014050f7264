/*
 * Builds the shell's section pages on demand. Each factory fetches the store it needs from the
 * ServiceLocator and returns a new page with no parent, so the caller must give it an owner.
 * StandInPage is a placeholder that shows only a centred title, with a back-arrow bar when it is
 * pushed.
 */
#include "pages/SectionPages.h"

#include "account/AuthStore.h"
#include "core/LocalizationService.h"
#include "core/ServiceLocator.h"
#include "core/UpdateService.h"
#include "pages/DashboardPage.h"
#include "pages/DashboardStore.h"
#include "pages/DeviceLookupStore.h"
#include "pages/DevicesPage.h"
#include "pages/FeedbackDialog.h"
#include "pages/PageKit.h"
#include "pages/ProfilePage.h"
#include "pages/SettingsPage.h"
#include "pages/VerifyEmailPage.h"
#include "ui/Navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

StandInPage::StandInPage(const QString& title, bool pushed, QWidget* parent)
    : QWidget(parent), m_title(title) {
    setObjectName(QStringLiteral("standIn"));
    // Fills with the palette's window colour so the page does not show what lies beneath it.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (pushed) {
        layout->addWidget(backArrowBar(this, palette().color(QPalette::WindowText)));
    }
    QLabel* heading = plainLabel(title, this, QStringLiteral("font-size: 22px; font-weight: 600;"));
    heading->setObjectName(QStringLiteral("standInTitle"));
    // The stretch of 1 above and 2 below puts the heading a third of the way down: with 300 px to
    // spare, 100 go above it and 200 below.
    layout->addStretch(1);
    layout->addWidget(heading, 0, Qt::AlignCenter);
    layout->addStretch(2);
}

namespace sectionpages {

QWidget* dashboardPage(std::function<void()> onAddDevice,
                       std::shared_ptr<SessionPages> sessionPages) {
    return new DashboardPage(ServiceLocator::instance().get<DashboardStore>(),
                             std::move(onAddDevice), std::move(sessionPages), pagesClock());
}

QWidget* devicesPage() {
    return new DevicesPage(ServiceLocator::instance().get<DeviceLookupStore>());
}

QWidget* settingsPage() {
    return new SettingsPage([] { onCheckForUpdatePressed(); });
}

QWidget* profilePage() {
    return new ProfilePage(ServiceLocator::instance().get<AuthStore>());
}

QCoro::Task<> showFeedbackDialog(QWidget* context) {
    // Qualified on purpose: inside sectionpages an unqualified name would find this function
    // itself and recurse.
    co_await kivo::showFeedbackDialog(context);
}

QWidget* verifyEmailPage(const QString& userId, const QString& email, const QString& password) {
    return new VerifyEmailPage(userId, email, password, ServiceLocator::instance().get<AuthStore>(),
                               pagesClock());
}

} // namespace sectionpages

} // namespace kivo
