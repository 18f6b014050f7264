/*
 * Sends JSON requests to the API and turns each reply into an ApiResponse or an ApiError.
 * request() builds the URL from resolveApiBaseUrl() and joinApiUrl() and adds the bearer token. It
 * then guards the reply with one single-shot timer that first measures the connect time-out and
 * later the receive time-out. Once the reply finishes, errors are checked in a fixed order:
 * time-out, HTTP status, network error, JSON decode. get() and post() only unwrap the decoded
 * body.
 */
#include "core/ApiClient.h"

#include "core/AccessToken.h"
#include "core/BuildConfig.h"
#include "core/Preferences.h"
#include "core/Waiter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

Q_LOGGING_CATEGORY(lcApi, "kivo.core.api")

namespace kivo {

// m_what holds the UTF-8 bytes of the message, so what() can return a pointer that lives as long
// as the error.
ApiError::ApiError(Kind kind, QString message, int status, QByteArray body)
    : m_kind(kind), m_message(std::move(message)), m_status(status), m_body(std::move(body)),
      m_what(m_message.toUtf8()) {}

ApiClient::ApiClient(QObject* parent) : QObject(parent), m_nam(new QNetworkAccessManager(this)) {}

ApiClient::~ApiClient() = default;

void ApiClient::setTimeouts(std::chrono::milliseconds connectTimeout,
                            std::chrono::milliseconds receiveTimeout) {
    m_connectTimeout = connectTimeout;
    m_receiveTimeout = receiveTimeout;
}

QString builtInDefaultApiUrl() {
    return QString::fromUtf8(build::defaultApiUrl);
}

// A preference that is empty or only spaces counts as unset and falls through to the build-time
// URL. The build-time URL falls through to the built-in default the same way. The preference is
// read only when apiPreferencesCache() returns a store.
QString resolveApiBaseUrl() {
    if (PreferencesStore* prefs = apiPreferencesCache()) {
        const QString stored =
            prefs->getString(QLatin1StringView(prefkeys::apiBaseUrl)).value_or(QString()).trimmed();
        if (!stored.isEmpty()) {
            return stored;
        }
    }
    const QString buildTime = QString::fromUtf8(build::buildApiBaseUrl).trimmed();
    if (!buildTime.isEmpty()) {
        return buildTime;
    }
    return builtInDefaultApiUrl();
}

QString joinApiUrl(const QString& base, const QString& path) {
    QString joined = base;
    if (joined.endsWith(QLatin1Char('/')) && path.startsWith(QLatin1Char('/'))) {
        joined.chop(1);
    }
    return joined + path;
}

QCoro::Task<ApiResponse> ApiClient::request(QByteArray method, QString path,
                                            std::optional<QByteArray> jsonBody) {
    // StrictMode makes a malformed URL invalid instead of tolerated. The check below also rejects
    // relative URLs and any scheme other than http or https before anything is sent.
    const QUrl url(joinApiUrl(resolveApiBaseUrl(), path), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        throw ApiError(ApiError::Kind::InvalidUrl,
                       QStringLiteral("Invalid API URL: %1").arg(url.toDisplayString()));
    }

    QNetworkRequest req(url);
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    req.setRawHeader("Accept", "application/json");
    // Read at send time so a sign-in or sign-out applies to clients made earlier.
    if (const auto token = currentAccessToken(); token && !token->isEmpty()) {
        req.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }

    QNetworkReply* reply = m_nam->sendCustomRequest(req, method, jsonBody.value_or(QByteArray()));
    // Deletes the reply through deleteLater on every way out of the coroutine, including each
    // throw below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    enum class Phase { Connecting, Receiving, Done };
    Phase phase = Phase::Connecting;
    std::optional<ApiError::Kind> timedOut;
    // One timer serves both phases: its timeout records which phase ran out and aborts the reply,
    // which ends the wait below through finished. The reply as context keeps the handler from
    // running after the reply is gone.
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, reply, [&] {
        timedOut = phase == Phase::Connecting ? ApiError::Kind::ConnectTimeout
                                              : ApiError::Kind::ReceiveTimeout;
        reply->abort();
    });
    auto receiving = [&] {
        // A signal that arrives after the reply finished must not restart the timer.
        if (phase != Phase::Done) {
            phase = Phase::Receiving;
            timer.start(m_receiveTimeout);
        }
    };
    // The connect time-out runs until the request is on the wire; from then on the receive
    // time-out restarts with every piece of the answer.
    connect(reply, &QNetworkReply::requestSent, &timer, receiving);
    connect(reply, &QNetworkReply::metaDataChanged, &timer, receiving);
    connect(reply, &QNetworkReply::readyRead, &timer, receiving);
    connect(reply, &QNetworkReply::uploadProgress, &timer, [&](qint64 sent, qint64 total) {
        // An upload that has sent all its bytes, e.g. 512 of 512, counts as sent. 0 of 0 does not,
        // so a request without a body waits for requestSent or the first answer data.
        if (phase == Phase::Connecting && sent > 0 && sent == total) {
            receiving();
        }
    });
    timer.start(m_connectTimeout);

    if (!reply->isFinished()) {
        // The reply is the client's child: a client that goes while the request runs takes
        // it along, and a wait on the reply's own signal would then never end.
        const QPointer<QNetworkReply> alive(reply);
        Waiter finished;
        finished.on(reply, &QNetworkReply::finished);
        co_await finished;
        if (!alive) {
            // The reply was destroyed along with its parent, so the deleter must not touch it.
            owner.release();
            throw ApiError(ApiError::Kind::Connection, QStringLiteral("Request cancelled"));
        }
    }
    phase = Phase::Done;
    timer.stop();

    const QByteArray body = reply->readAll();
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;

    // The time-out is checked first because an aborted reply also reports a network error, which
    // would otherwise be thrown as Connection.
    if (timedOut) {
        const bool connect = *timedOut == ApiError::Kind::ConnectTimeout;
        qCWarning(lcApi).noquote() << (connect ? "connect time-out:" : "receive time-out:")
                                   << QString::fromUtf8(method) << url.path();
        throw ApiError(*timedOut, connect ? QStringLiteral("Connection timed out")
                                          : QStringLiteral("Receive timed out"));
    }
    // Status 0 means no HTTP status arrived, e.g. on a refused connection. A non-2xx answer is
    // thrown with its body before the network-error check, since Qt also sets an error on such
    // replies.
    if (status != 0 && (status < 200 || status > 299)) {
        throw ApiError(ApiError::Kind::Status,
                       QStringLiteral("HTTP %1 for %2").arg(status).arg(url.path()), status, body);
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw ApiError(ApiError::Kind::Connection, reply->errorString(), status);
    }

    ApiResponse response;
    response.status = status;
    response.rawBody = body;
    // A body that is empty or only whitespace leaves body as Null, with no decode attempt.
    if (!body.trimmed().isEmpty()) {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            throw ApiError(ApiError::Kind::Decode,
                           QStringLiteral("Invalid JSON answer: %1").arg(parseError.errorString()),
                           status, body);
        }
        response.body = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    }
    co_return response;
}

QCoro::Task<QJsonValue> ApiClient::get(QString path) {
    auto response = co_await request(QByteArrayLiteral("GET"), std::move(path));
    co_return response.body;
}

QCoro::Task<QJsonValue> ApiClient::post(QString path, QByteArray jsonBody) {
    auto response =
        co_await request(QByteArrayLiteral("POST"), std::move(path), std::move(jsonBody));
    co_return response.body;
}

std::unique_ptr<ApiClient> createApiClient() {
    return std::make_unique<ApiClient>();
}

} // namespace kivo
