/*
 * Buffers JSON signalling messages in arrival order, bounded by count and by their compact JSON
 * size. hold rejects anything past either bound and logs the warning once per fill; take and clear
 * reset both the size tally and that flag.
 */
#include "remote/HeldSignals.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <utility>

namespace kivo {

HeldSignals::HeldSignals(Category category, QString overflowWarning)
    : m_category(category), m_overflowWarning(std::move(overflowWarning)) {}

bool HeldSignals::hold(const QJsonObject& message) {
    // Size is measured as compact JSON, as a rough measure of the message's wire size.
    const qsizetype size = QJsonDocument(message).toJson(QJsonDocument::Compact).size();
    if (m_messages.size() >= maxMessages || m_bytes + size > maxBytes) {
        if (!m_overflowed) {
            m_overflowed = true;
            qCWarning(m_category).noquote() << m_overflowWarning;
        }
        return false;
    }
    m_messages.append(message);
    m_bytes += size;
    return true;
}

QList<QJsonObject> HeldSignals::take() {
    QList<QJsonObject> messages = std::exchange(m_messages, {});
    // Resets the byte tally and the overflow flag, so a later overflow is logged again.
    clear();
    return messages;
}

void HeldSignals::clear() {
    m_messages.clear();
    m_bytes = 0;
    m_overflowed = false;
}

} // namespace kivo
