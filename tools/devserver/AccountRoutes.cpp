/*
 * Registers the account routes on the development HTTP server and answers them from an AccountData
 * object that hangs off the server as a child. Every request is counted and announced with
 * requestReceived. Its answer is fixed on arrival: a one-shot override set by a test wins,
 * otherwise the user named by the bearer token gets their own data, otherwise 401. For an endpoint
 * that is being held, the responder and the answer are parked in a closure until release or
 * releaseAll sends them.
 */
#include "AccountRoutes.h"

#include "AuthRoutes.h"
#include "DevServer.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <memory>

namespace kivo::devserver {

namespace {

struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray mimeType = QByteArrayLiteral("application/json");
};

// An empty body sends the bare status; anything else goes out with its MIME type.
void send(QHttpServerResponder& responder, const Answer& answer) {
    const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
    if (answer.body.isEmpty()) {
        responder.write(status);
    } else {
        responder.write(answer.body, answer.mimeType.constData(), status);
    }
}

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

AccountData::AccountData(QObject* parent) : QObject(parent) {}

void AccountData::setStatsBody(qint64 accountId, const QByteArray& body) {
    m_stats.insert(accountId, body);
}

// Stored as compact JSON, for example {"connectedDevices":2,"activeSessions":1}, replacing any
// earlier body.
void AccountData::setStats(qint64 accountId, qint64 connectedDevices, qint64 activeSessions) {
    setStatsBody(accountId, compact({{QStringLiteral("connectedDevices"), connectedDevices},
                                     {QStringLiteral("activeSessions"), activeSessions}}));
}

// On first access an account is seeded with one device whose id is accountId*100+1 (account 7 gets
// 701). A reference into the hash is returned, so appends persist.
QList<QJsonObject>& AccountData::devicesOf(qint64 accountId) {
    auto it = m_devices.find(accountId);
    if (it == m_devices.end()) {
        it = m_devices.insert(accountId,
                              {QJsonObject{
                                  {QStringLiteral("id"), accountId * 100 + 1},
                                  {QStringLiteral("deviceCode"), "1 234 567"},
                                  {QStringLiteral("deviceName"), "Ofis Bilgisayari"},
                                  {QStringLiteral("platform"), "windows"},
                                  {QStringLiteral("createdAtUtc"), "2026-01-05T09:30:00Z"},
                              }});
    }
    return *it;
}

// Goes through devicesOf, so the seeded device always comes before added ones.
void AccountData::addDevice(qint64 accountId, const QJsonObject& device) {
    devicesOf(accountId).append(device);
}

void AccountData::setNextAnswer(Endpoint endpoint, int status, const QByteArray& body,
                                const QByteArray& mimeType) {
    // One answer per endpoint; a second call before any request replaces the first. The next
    // request takes it whatever its token.
    m_nextAnswers.insert(endpoint, {status, body, mimeType});
}

void AccountData::release(Endpoint endpoint, int index) {
    auto& held = m_held[endpoint];
    if (index < 0 || index >= held.size()) {
        return;
    }
    // The entry is removed before it is sent, so heldCount already excludes it. An out-of-range
    // index does nothing.
    const std::function<void()> answer = held.takeAt(index);
    answer();
}

void AccountData::releaseAll(Endpoint endpoint) {
    // Always releases index 0, so held answers go out in the order they arrived.
    while (heldCount(endpoint) > 0) {
        release(endpoint, 0);
    }
}

AccountData& accountData(DevServer& server) {
    // The first call creates the object with the server as parent, which owns it; later calls
    // return that same object.
    if (auto* data = server.findChild<AccountData*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *data;
    }
    return *new AccountData(&server);
}

// GET /api/dashboard/stats, GET /api/devices/<code>, POST /api/feedback.
void DevServer::registerAccountRoutes() {
    AccountData* data = &accountData(*this);
    UserStore* users = &userStore(*this);
    using Endpoint = AccountData::Endpoint;

    // Works out the answer at arrival (an override wins, then 401 without a known token);
    // a held endpoint sends it at release.
    auto respond = [data, users](Endpoint endpoint, const QHttpServerRequest& request,
                                 QHttpServerResponder& responder,
                                 const std::function<Answer(qint64 accountId)>& answer) {
        // Counted before the answer is chosen, so overrides and 401s also count.
        ++data->m_requests[endpoint];
        Answer reply;
        if (const auto next = data->m_nextAnswers.find(endpoint);
            next != data->m_nextAnswers.end()) {
            reply = {std::get<0>(*next), std::get<1>(*next), std::get<2>(*next)};
            data->m_nextAnswers.erase(next);
        } else if (const auto user = users->userOfBearer(request.value("Authorization"))) {
            reply = answer(user->id);
        } else {
            reply = {401, compact({{QStringLiteral("message"), "Yetkisiz."}})};
        }
        // Emitted before the reply is sent or held, so a slot sees the request counted while the
        // client still waits.
        Q_EMIT data->requestReceived(endpoint);
        if (!data->m_holding.value(endpoint)) {
            send(responder, reply);
            return;
        }
        // The responder is move-only and std::function needs a copyable callable, so a shared
        // pointer carries it into the closure.
        auto kept = std::make_shared<QHttpServerResponder>(std::move(responder));
        data->m_held[endpoint].append([kept, reply] { send(*kept, reply); });
    };

    m_http.route(
        QStringLiteral("/api/dashboard/stats"), QHttpServerRequest::Method::Get,
        [data, respond](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            respond(Endpoint::DashboardStats, request, responder, [data](qint64 id) {
                // An account without stats gets "{}".
                return Answer{200, data->m_stats.value(id, QByteArrayLiteral("{}"))};
            });
        });

    m_http.route(
        QStringLiteral("/api/devices/<arg>"), QHttpServerRequest::Method::Get,
        [data, respond](const QString& code, const QHttpServerRequest& request,
                        QHttpServerResponder&& responder) {
            // Recorded before any token check; FullyEncoded keeps escapes such as %20 for a space
            // in the device code.
            data->m_devicePaths.append(request.url().path(QUrl::FullyEncoded).toUtf8());
            respond(Endpoint::Device, request, responder, [data, code](qint64 id) {
                for (const QJsonObject& device : data->devicesOf(id)) {
                    // Going through QVariant also lets a numeric deviceCode match its text, so 42
                    // matches "42". The first match wins; no match gives 404.
                    if (device.value(QStringLiteral("deviceCode")).toVariant().toString() == code) {
                        return Answer{200, compact(device)};
                    }
                }
                return Answer{404, compact({{QStringLiteral("message"), "Cihaz bulunamadi."}})};
            });
        });

    m_http.route(
        QStringLiteral("/api/feedback"), QHttpServerRequest::Method::Post,
        [data, respond](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            // Every body is kept, including ones later refused with 401.
            data->m_feedbackBodies.append(request.body());
            // 201 with an empty body, which send turns into a bare status.
            respond(Endpoint::Feedback, request, responder, [](qint64) { return Answer{201, {}}; });
        });
}

} // namespace kivo::devserver
