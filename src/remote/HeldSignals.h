#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class QLoggingCategory;

namespace kivo {

// Signalling messages that arrive before the peer connection they are meant for stands,
// kept in arrival order until it does. The other side decides what it sends, so the queue
// is bounded by count and by size; what comes past the bound is dropped and logged once.
class HeldSignals {
public:
    using Category = const QLoggingCategory& (*)();

    // overflowWarning is logged in category the first time a message is dropped.
    HeldSignals(Category category, QString overflowWarning);

    // False when the message was dropped for the bound.
    bool hold(const QJsonObject& message);
    // The held messages in arrival order; the queue is empty afterwards.
    QList<QJsonObject> take();
    void clear();

    const QList<QJsonObject>& messages() const { return m_messages; }
    bool isEmpty() const { return m_messages.isEmpty(); }

    static constexpr qsizetype maxMessages = 1000;
    static constexpr qsizetype maxBytes = 4 * 1024 * 1024;

private:
    Category m_category;
    QString m_overflowWarning;
    QList<QJsonObject> m_messages;
    qsizetype m_bytes = 0;
    bool m_overflowed = false;
};

} // namespace kivo
