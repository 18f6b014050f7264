/*
 * Builds a dark page with a back bar above one content widget, and wraps the host session page in
 * one. makeHostScaffold takes the session API and engine from sessionBasics and fills the host
 * controller's services from them and the process runtime. The page then holds the API's shared
 * pointer, so the plain pointer passed in those services stays valid while the page lives.
 */
#include "app/ScaffoldPages.h"

#include "app/SessionPages.h"
#include "app/SessionRuntime.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "remote/RemoteSessionApi.h"
#include "remote/views/HostPage.h"
#include "ui/Navigator.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

ScaffoldPage::ScaffoldPage(QWidget* parent) : QWidget(parent), m_back(new QPushButton(this)) {
    setObjectName(QStringLiteral("scaffoldPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
    setPalette(p);

    m_back->setObjectName(QStringLiteral("scaffoldBack"));
    m_back->setText(QStringLiteral("< Geri"));
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setFlat(true);
    m_back->setStyleSheet(QStringLiteral("QPushButton { color: white; padding: 6px 12px; }"));
    connect(m_back, &QPushButton::clicked, this, &ScaffoldPage::leave);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(36);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(8, 0, 8, 0);
    barRow->addWidget(m_back);
    barRow->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
}

void ScaffoldPage::setContent(QWidget* content) {
    // Deleting the previous content first lets a second call replace it; m_content is a QPointer,
    // so content already destroyed elsewhere reads as null and the delete does nothing.
    delete m_content;
    m_content = content;
    if (content) {
        // Stretch factor 1 gives the content all the height below the fixed 36-pixel bar.
        static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
    }
}

void ScaffoldPage::leave() {
    if (Route* route = Route::of(this)) {
        route->complete();
    }
}

ScaffoldOpening makeHostScaffold() {
    SessionBasics basics = sessionBasics();
    if (!basics.error.isEmpty()) {
        return {nullptr, basics.error};
    }
    SessionRuntime& runtime = SessionRuntime::instance();
    std::shared_ptr<RemoteSessionApi> api = std::move(basics.api);
    HostSessionController::Services services;
    services.api = api.get();
    services.engine = basics.engine;
    services.preferences = &obtainPreferences();
    services.clock = &Clock::system();
    services.input = runtime.hostInput();
    auto* page = new ScaffoldPage;
    page->keepAlive(api);
    page->setContent(new HostPage(std::move(services)));
    return {page, {}};
}

} // namespace kivo
