#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kivo {

// A failed API request. Connect and receive time-outs are told apart so a caller (and a
// log) can say which side was slow.
class ApiError : public std::exception {
public:
    enum class Kind {
        ConnectTimeout, // no connection / request not sent within the connect time-out
        ReceiveTimeout, // the answer stopped arriving for longer than the receive time-out
        Connection,     // refused, reset, DNS failure, TLS failure ...
        Status,         // the server answered outside 2xx
        InvalidUrl,     // the base URL joined with the path is not an absolute http(s) URL
        Decode,         // a 2xx answer whose body is not JSON
    };
    ApiError(Kind kind, QString message, int status = 0, QByteArray body = {});

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QByteArray& body() const { return m_body; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_message;
    int m_status;
    QByteArray m_body;
    QByteArray m_what;
};

struct ApiResponse {
    int status = 0;
    QJsonValue body; // decoded JSON; Null for an empty body
    QByteArray rawBody;
};

// The JSON HTTP client every API call goes through. Each request gets the base URL from
// resolveApiBaseUrl() and the bearer token from currentAccessToken() at the moment it is
// sent, so a changed preference or a sign-in applies to the next request.
class ApiClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultConnectTimeout{20000};
    static constexpr std::chrono::milliseconds kDefaultReceiveTimeout{20000};

    explicit ApiClient(QObject* parent = nullptr);
    ~ApiClient() override;

    void setTimeouts(std::chrono::milliseconds connectTimeout,
                     std::chrono::milliseconds receiveTimeout);

    // Throws ApiError. `path` begins with "/api/...". `jsonBody` is sent as is.
    QCoro::Task<ApiResponse> request(QByteArray method, QString path,
                                     std::optional<QByteArray> jsonBody = std::nullopt);
    QCoro::Task<QJsonValue> get(QString path);
    QCoro::Task<QJsonValue> post(QString path, QByteArray jsonBody);

private:
    QNetworkAccessManager* m_nam;
    std::chrono::milliseconds m_connectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds m_receiveTimeout = kDefaultReceiveTimeout;
};

std::unique_ptr<ApiClient> createApiClient();

// The base URL every request and the signalling channel use: the trimmed preference
// "kivo_api_base_url" once the cache is filled, else the build-time URL, else the
// built-in default endpoint.
QString resolveApiBaseUrl();
QString builtInDefaultApiUrl();

// Joins base and path by concatenation, so a base with a path ("https://h/x") keeps it.
QString joinApiUrl(const QString& base, const QString& path);

} // namespace kivo
