#include "app/ScaffoldPages.h"

#include "app/SessionRuntime.h"
#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/ServiceLocator.h"
#include "remote/ConnectionSettings.h"
#include "remote/RemoteSessionApi.h"
#include "remote/ViewerSessionController.h"
#include "remote/views/HostPage.h"
#include "remote/views/ViewerSessionView.h"
#include "ui/Navigator.h"

#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

#include <exception>

Q_LOGGING_CATEGORY(lcScaffold, "kivo.app.scaffold")

namespace kivo {

namespace {

QString engineFailureText() {
    const QString reason = SessionRuntime::instance().engineError();
    return reason.isEmpty() ? QStringLiteral("Goruntu motoru baslatilamadi.")
                            : QStringLiteral("Goruntu motoru baslatilamadi: ") + reason;
}

// The registry throws for a type that was never registered; the page then cannot open.
std::shared_ptr<RemoteSessionApi> remoteSessionApi(QString& error) {
    try {
        return ServiceLocator::instance().get<RemoteSessionApi>();
    } catch (const std::exception& e) {
        qCWarning(lcScaffold).noquote() << "[Scaffold] no remote-session API:" << e.what();
        error = QStringLiteral("Oturum servisi bulunamadi.");
        return nullptr;
    }
}

} // namespace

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
    delete m_content;
    m_content = content;
    if (content) {
        static_cast<QVBoxLayout*>(layout())->addWidget(content, 1);
    }
}

void ScaffoldPage::leave() {
    if (Route* route = Route::of(this)) {
        route->complete();
    }
}

ScaffoldOpening makeHostScaffold() {
    QString error;
    std::shared_ptr<RemoteSessionApi> api = remoteSessionApi(error);
    if (!api) {
        return {nullptr, error};
    }
    SessionRuntime& runtime = SessionRuntime::instance();
    rtc::RtcEngine* engine = runtime.engine();
    if (!engine) {
        return {nullptr, engineFailureText()};
    }
    HostSessionController::Services services;
    services.api = api.get();
    services.engine = engine;
    services.preferences = &obtainPreferences();
    services.clock = &Clock::system();
    services.input = runtime.hostInput();
    auto* page = new ScaffoldPage;
    page->keepAlive(api);
    page->setContent(new HostPage(std::move(services)));
    return {page, {}};
}

ScaffoldOpening makeViewerScaffold(const QString& code, const QString& password) {
    QString error;
    std::shared_ptr<RemoteSessionApi> api = remoteSessionApi(error);
    if (!api) {
        return {nullptr, error};
    }
    SessionRuntime& runtime = SessionRuntime::instance();
    rtc::RtcEngine* engine = runtime.engine();
    if (!engine) {
        return {nullptr, engineFailureText()};
    }
    ViewerSessionParams params;
    params.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    params.code = code;
    params.password = password;
    params.resumed = false;
    params.settings = defaultConnectionSettings();
    ViewerSessionServices services;
    services.api = api.get();
    services.engine = engine;
    services.clock = &Clock::system();
    services.keyboardLayout = &runtime.keyboardLayout();
    auto* page = new ScaffoldPage;
    page->keepAlive(api);
    page->setContent(new ViewerSessionView(std::move(params), std::move(services),
                                           [target = QPointer<ScaffoldPage>(page)] {
                                               if (target) {
                                                   target->leave();
                                               }
                                           }));
    return {page, {}};
}

} // namespace kivo
