/*
 * Looks a device up by its code. DeviceApi refuses a code that could leave its URL path segment,
 * otherwise fetches the device object; ApiDeviceService turns that object into a DeviceInfo of
 * three texts. DeviceLookupStore keeps the trimmed code, numbers each look-up, holds the loading
 * state while the newest one runs and applies only that look-up's answer, either the device or an
 * error message. It emits changed on every state change so the page can redraw.
 */
#include "pages/DeviceLookupStore.h"

#include "core/ApiClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcDevices, "kivo.pages.devices")

namespace kivo {

namespace {

// Examples: "." and ".." are refused, "a.b" passes, and blank or all-space text is refused because
// nothing is left after trimming.
bool staysInItsSegment(const QString& code) {
    const QString trimmed = code.trimmed();
    if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\'))) {
        return false;
    }
    for (const QChar c : trimmed) {
        if (c != QLatin1Char('.')) {
            return true;
        }
    }
    return false;
}

QString textOf(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // A whole number loses its decimal part, e.g. 42.0 gives "42", while 1.5 gives "1.5".
        return number == qint64(number) ? QString::number(qint64(number)) : QString::number(number);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // Null and absent keys give empty text.
    default:
        return QString();
    }
}

} // namespace

QCoro::Task<std::optional<QJsonObject>> DeviceApi::fetchDevice(QString code) {
    if (!staysInItsSegment(code)) {
        qCInfo(lcDevices) << "device code refused: it would leave its path segment";
        co_return std::nullopt;
    }
    const QString path =
        QStringLiteral("/api/devices/") + QString::fromLatin1(QUrl::toPercentEncoding(code));
    QJsonValue body;
    try {
        body = co_await m_api.get(path);
    } catch (const ApiError& error) {
        qCDebug(lcDevices) << "device look-up failed:" << error.what();
        co_return std::nullopt;
    }
    if (!body.isObject()) {
        co_return std::nullopt;
    }
    co_return body.toObject();
}

QCoro::Task<std::optional<DeviceInfo>> ApiDeviceService::getDeviceByCode(QString code) {
    const std::optional<QJsonObject> object = co_await m_deviceApi.fetchDevice(code);
    if (!object) {
        co_return std::nullopt;
    }
    co_return DeviceInfo{textOf(*object, "deviceCode"), textOf(*object, "deviceName"),
                         textOf(*object, "platform")};
}

DeviceLookupStore::DeviceLookupStore(std::shared_ptr<DeviceService> service, QObject* parent)
    : QObject(parent), m_service(std::move(service)) {}

void DeviceLookupStore::setDeviceCode(const QString& text) {
    const QString code = text.trimmed();
    // Text that trims to the current code changes nothing and emits no signal.
    if (code == m_deviceCode) {
        return;
    }
    m_deviceCode = code;
    Q_EMIT changed();
}

QCoro::Task<> DeviceLookupStore::lookupDevice() {
    if (m_deviceCode.isEmpty()) {
        // This press is the newest: a look-up still running must not land over its message,
        // and its end no longer reaches the loading state either.
        ++m_lookups;
        m_isLoading = false;
        m_errorMessage = QStringLiteral("Lutfen cihaz kodu girin.");
        m_device.reset();
        Q_EMIT changed();
        co_return;
    }
    // Each look-up takes the next number; only the one still equal to m_lookups when its answer
    // returns may touch the state.
    const quint64 lookup = ++m_lookups;
    m_isLoading = true;
    m_errorMessage.reset();
    Q_EMIT changed();

    // The page may close meanwhile: the service is held here, the store only weakly.
    const std::shared_ptr<DeviceService> service = m_service;
    QPointer<DeviceLookupStore> self(this);
    std::optional<DeviceInfo> result;
    try {
        result = co_await service->getDeviceByCode(m_deviceCode);
    } catch (...) {
        // A failing look-up ends the loading state only if it is still the newest, then the
        // exception goes on to the caller.
        if (self && lookup == self->m_lookups) {
            self->m_isLoading = false;
            Q_EMIT self->changed();
        }
        throw;
    }
    // An answer is dropped if the store is gone or a newer press has since taken m_lookups.
    if (!self || lookup != m_lookups) {
        co_return;
    }
    // The error message was cleared when this look-up started, so a found device leaves no message
    // behind.
    if (!result) {
        m_errorMessage = QStringLiteral("Cihaz bulunamadi.");
        m_device.reset();
    } else {
        m_device = std::move(result);
    }
    // Listeners first see the answer while loading is still true, then a second change with
    // loading ended.
    Q_EMIT changed();
    m_isLoading = false;
    Q_EMIT changed();
}

} // namespace kivo
