#include "app/Placeholders.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kivo {

DetachedViewerPlaceholder::DetachedViewerPlaceholder(DetachedSession session, QWidget* parent)
    : QWidget(parent), m_session(std::move(session)) {
    setObjectName(QStringLiteral("detached-") + m_session.id);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* title = new QLabel(QStringLiteral("Viewer ") + m_session.code, this);
    // Plain text, so a code with markup characters shows literally instead of being read as rich
    // text.
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title, 1, Qt::AlignCenter);
}

} // namespace kivo
