#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace kivo {

class ApiClient;

struct DeviceInfo {
    QString deviceCode;
    QString deviceName;
    QString platform;
    bool operator==(const DeviceInfo&) const = default;
};

class DeviceApi {
public:
    explicit DeviceApi(ApiClient& apiClient) : m_api(apiClient) {}
    // The code travels as one encoded path segment. A code that could still leave that
    // segment (only dots, or a slash or backslash in it) is refused without a request,
    // because URL normalisation and servers undo the encoding there. None for a refused
    // code, a failed request or a body that is not an object.
    QCoro::Task<std::optional<QJsonObject>> fetchDevice(QString code);

private:
    ApiClient& m_api;
};

class DeviceService {
public:
    virtual ~DeviceService() = default;
    virtual QCoro::Task<std::optional<DeviceInfo>> getDeviceByCode(QString code) = 0;
};

class ApiDeviceService : public DeviceService {
public:
    explicit ApiDeviceService(DeviceApi& deviceApi) : m_deviceApi(deviceApi) {}
    QCoro::Task<std::optional<DeviceInfo>> getDeviceByCode(QString code) override;

private:
    DeviceApi& m_deviceApi;
};

// One page's look-up. Only the newest look-up's answer is applied, and the loading state
// ends with it.
class DeviceLookupStore : public QObject {
    Q_OBJECT
public:
    explicit DeviceLookupStore(std::shared_ptr<DeviceService> service, QObject* parent = nullptr);

    const QString& deviceCode() const { return m_deviceCode; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    const std::optional<DeviceInfo>& device() const { return m_device; }

    void setDeviceCode(const QString& text);
    QCoro::Task<> lookupDevice();

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<DeviceService> m_service;
    QString m_deviceCode;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    std::optional<DeviceInfo> m_device;
    quint64 m_lookups = 0;
};

} // namespace kivo
