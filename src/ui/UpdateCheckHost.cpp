#include "ui/UpdateCheckHost.h"

#include "core/UpdateService.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace kivo {

UpdateCheckHost::UpdateCheckHost(NavigatorKey& navigatorKey, QWidget* child, UpdateService* service,
                                 QWidget* parent)
    : QWidget(parent), m_navigatorKey(navigatorKey), m_child(child),
      m_service(service ? service : UpdateService::processInstance()) {
    setObjectName(QStringLiteral("updateCheckHost"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    child->setParent(this);
    layout->addWidget(child);
    // Opaque pages (the splash) cover the host and the navigator, which then get no paint
    // of their own: the first paint of anything in this window is its first frame.
    QCoreApplication::instance()->installEventFilter(this);
}

UpdateCheckHost::~UpdateCheckHost() {
    if (!m_painted) {
        QCoreApplication::instance()->removeEventFilter(this);
    }
    if (m_started && m_service) {
        m_service->stopUpdateChecks();
    }
}

bool UpdateCheckHost::eventFilter(QObject* watched, QEvent* event) {
    if (!m_painted && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        onFirstPaint();
    }
    return QWidget::eventFilter(watched, event);
}

void UpdateCheckHost::onFirstPaint() {
    if (m_painted) {
        return;
    }
    m_painted = true;
    QCoreApplication::instance()->removeEventFilter(this);
    // Once the frame is out, not in the middle of drawing it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_service) {
                return;
            }
            m_started = true;
            m_service->startUpdateChecks([host = QPointer<UpdateCheckHost>(this)]() -> QObject* {
                return host ? host->m_navigatorKey.current() : nullptr;
            });
        },
        Qt::QueuedConnection);
}

} // namespace kivo
