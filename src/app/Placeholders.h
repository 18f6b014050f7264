#pragma once

#include "remote/DetachedSession.h"

#include <QWidget>

namespace kivo {

// Stands in for the detached viewer page until it is built.
class DetachedViewerPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit DetachedViewerPlaceholder(DetachedSession session, QWidget* parent = nullptr);
    const DetachedSession& session() const { return m_session; }

private:
    DetachedSession m_session;
};

} // namespace kivo
