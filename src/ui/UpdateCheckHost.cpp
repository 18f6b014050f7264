#include "ui/UpdateCheckHost.h"

#include "core/UpdateService.h"
#include "ui/Navigator.h"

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
    // The child covers the host; its first paint is the window's first frame here.
    child->installEventFilter(this);
}

UpdateCheckHost::~UpdateCheckHost() {
    if (m_started && m_service) {
        m_service->stopUpdateChecks();
    }
}

bool UpdateCheckHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_child && event->type() == QEvent::Paint) {
        onFirstPaint();
    }
    return QWidget::eventFilter(watched, event);
}

void UpdateCheckHost::paintEvent(QPaintEvent* event) {
    onFirstPaint();
    QWidget::paintEvent(event);
}

void UpdateCheckHost::onFirstPaint() {
    if (m_painted) {
        return;
    }
    m_painted = true;
    m_child->removeEventFilter(this);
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
