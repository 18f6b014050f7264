#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace kivo::devserver {

class DevServer;

// What the updater's routes answer; tests set it.
//   GET /api/portal/me/required-desktop-version: 401 without a bearer token, otherwise the
//     answer set here (any JSON, a status, a delay); by default an object without a version.
//   GET /downloads/<name>: the bytes set for <name>, or 404; with a status, a delay before
//     the first byte, a trickle, or a cut after N bytes under a larger Content-Length. The
//     request headers of every download are recorded.
class UpdateRoutes : public QObject {
    Q_OBJECT
public:
    struct Download {
        QByteArray body;
        int status = 200;
        QByteArray contentType = "application/octet-stream";
        std::chrono::milliseconds delay{0};        // before the status line
        int trickleBytes = 0;                      // >0: this many bytes per step
        std::chrono::milliseconds trickleEvery{0}; // the pause between steps
        std::optional<qsizetype> cutAfter;         // close the connection after this many bytes
    };

    explicit UpdateRoutes(DevServer* server);

    void setRequiredVersionAnswer(const QJsonValue& answer, int status = 200,
                                  std::chrono::milliseconds delay = {});
    int requiredVersionRequests() const { return m_requiredRequests; }

    void setDownload(const QString& name, Download download);
    void clearDownloads() { m_downloads.clear(); }
    // The headers of each request to /downloads/, in order (names lower-cased).
    const QList<QHash<QByteArray, QByteArray>>& downloadRequests() const { return m_requests; }

private:
    friend class DevServer;
    QJsonValue m_requiredAnswer;
    int m_requiredStatus = 200;
    std::chrono::milliseconds m_requiredDelay{0};
    int m_requiredRequests = 0;
    QHash<QString, Download> m_downloads;
    QList<QHash<QByteArray, QByteArray>> m_requests;
};

UpdateRoutes& updateRoutesOf(DevServer& server);

} // namespace kivo::devserver
