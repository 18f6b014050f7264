#pragma once

// Real components for end-to-end sessions: the devserver's session API and relay on
// 127.0.0.1, the GStreamer engine with ICE pinned to 127.0.0.1, the X11 capture and input
// injection of the display the test runs on, a host controller whose dialogs answer
// themselves and a viewer view.

#include "DevServer.h"
#include "RunTask.h"
#include "ServerProfile.h"

#include "core/ApiClient.h"
#include "core/Preferences.h"
#include "remote/HostSessionController.h"
#include "remote/RemoteSessionApi.h"
#include "remote/SignalingChannel.h"
#include "remote/views/MultiConnectionPage.h"
#include "remote/views/ViewerSessionView.h"
#include "rtc/gst/GstRtcEngine.h"

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <QCoroTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {
class Navigator;
}

namespace kivo::e2e {

// One engine per process, with ICE gathering only on the loopback address.
rtc::gst::GstRtcEngine& loopbackEngine();

// The first screen of the display.
rtc::CaptureSourcePtr firstScreen();

// True when every text of `expected` occurs in `seen` in this order (others may lie
// between them).
bool inOrder(const QStringList& seen, const QStringList& expected);

// For a helper process: a preferences file in `profile` that points at `apiBaseUrl`.
void usePrivateProfile(const QString& profile, const QString& apiBaseUrl);
// For a helper process: one line to the test on stdout, flushed at once.
void sayToTest(const QString& line);

// A helper process that talks to the test in lines on stdout and takes commands on stdin.
// Killed when it goes.
class LineProcess {
public:
    LineProcess();
    ~LineProcess();
    bool start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
               const QString& workingFolder = QString());
    void say(const QByteArray& line);
    // Every line so far.
    const QStringList& lines();
    // The next line not taken yet that starts with one of `prefixes`, and every line before
    // it taken too; empty when none came in time.
    QString awaitLine(const QStringList& prefixes, int timeoutMs = 20000);
    // How many lines so far equal `line`.
    qsizetype count(const QString& line);
    void kill();

    QProcess process;

private:
    QStringList m_lines;
    qsizetype m_taken = 0;
};

// What the end-to-end tests stand on: the devserver in this process on 127.0.0.1, a
// private profile pointing at it, and the loopback engine.
class LocalServer {
public:
    LocalServer();
    QString baseUrl() const { return m_profile.server->baseUrl(); }

private:
    test::ServerProfile m_profile;
};

class HostSide;
// Opens the host's session here and joins it from the viewer process `program`
// (e2e_viewer) with `arguments` after the code and password: true once the viewer shows the
// picture and the host counts it as connected.
bool joinFromViewerProcess(
    HostSide& host, LineProcess& viewer, const QString& program, const QString& apiBaseUrl,
    const QStringList& arguments = {},
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
    const QString& workingFolder = QString());

// True when the X server reports any key as held down.
bool anyKeyPressed();

// Mean colour of a small square of `image` around `centre`.
QColor meanColour(const QImage& image, QPoint centre, int radius = 6);
bool closeTo(const QColor& a, const QColor& b, int tolerance = 45);

// A small window in the screen's corner that paints a new shade on every tick while it
// lives, so that a shared screen has something to send: a host sends nothing for a still
// screen.
class ChangingCorner : public QWidget {
public:
    ChangingCorner();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer m_tick;
    int m_shade = 0;
};

// True when `frames` (a renderer's count) grows by more than 3 over the next moments while a
// corner of the shared screen keeps changing.
bool framesKeepComing(const std::function<quint64()>& frames);

// The RTP statistics of `connection` (its streams and the peer's reports on them) in the
// log, for a test whose frames stopped.
void logRtpStatistics(const QString& who, rtc::PeerConnection* connection);

// Answers the host's dialogs at once: a decision for every request, a source (or none,
// a cancelled picker) for every picker, and yes for the stop confirmation.
class AutoDialogs final : public HostDialogs {
public:
    QCoro::Task<bool> confirmStopSharing() override { co_return true; }
    QCoro::Task<std::optional<ConnectionRequestDecision>> askConnectionRequest() override {
        ++requestCount;
        // Held open: the dialog stays until the host dismisses it.
        const int dismissedBefore = shareDialogsDismissed;
        while (holdRequests && shareDialogsDismissed == dismissedBefore) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        if (shareDialogsDismissed != dismissedBefore) {
            co_return std::nullopt;
        }
        // A copy: QCoro moves out a member named in co_return.
        const auto answer = decision;
        co_return answer;
    }
    QCoro::Task<rtc::CaptureSourcePtr> pickShareSource() override {
        ++pickCount;
        co_return pick ? pick() : rtc::CaptureSourcePtr();
    }
    void dismissShareDialogs() override { ++shareDialogsDismissed; }
    void dismissAll() override {}
    QCoro::Task<std::optional<QString>> pickFile() override {
        const std::optional<QString> answer = file;
        co_return answer;
    }
    QCoro::Task<std::optional<QString>> pickFolder(QString) override {
        const std::optional<QString> answer = folder;
        co_return answer;
    }
    QCoro::Task<bool> confirmFileOffer(QString name, qint64 size) override {
        offers.append(QStringLiteral("%1:%2").arg(name).arg(size));
        // Held open: the user has not answered yet.
        while (holdOffers) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        co_return acceptFiles;
    }
    QCoro::Task<bool> confirmRecording() override {
        ++recordingAsked;
        co_return approveRecording;
    }

    std::optional<QString> file;
    std::optional<QString> folder;
    bool acceptFiles = true;
    // While set, the offer dialog stays open.
    bool holdOffers = false;
    bool approveRecording = true;
    QStringList offers;
    int recordingAsked = 0;
    std::optional<ConnectionRequestDecision> decision = ConnectionRequestDecision::accept();
    std::function<rtc::CaptureSourcePtr()> pick = firstScreen;
    int requestCount = 0;
    int pickCount = 0;
    // While set, a request's dialog stays open until dismissShareDialogs.
    bool holdRequests = false;
    int shareDialogsDismissed = 0;
};

class RecordingNotifier final : public HostNotifier {
public:
    void toast(Kind, const QString& message) override {
        messages.append(message);
        if (onToast) {
            onToast(message);
        }
    }
    QStringList messages;
    std::function<void(const QString&)> onToast;
};

// A window of our own on the host's screen: one known colour, and a text field that
// counts the clicks it gets.
class TargetWindow : public QWidget {
public:
    static constexpr QRect kGeometry{100, 100, 600, 400};
    static constexpr QRect kEditGeometry{50, 50, 300, 40};

    explicit TargetWindow(QColor colour = QColor(230, 40, 170));
    QColor colour() const { return m_colour; }
    QLineEdit* edit() const { return m_edit; }
    int clicks() const { return m_clicks; }
    // The text field's centre on the screen.
    QPoint editCentreOnScreen() const;

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QColor m_colour;
    QLineEdit* m_edit;
    int m_clicks = 0;
};

// The host page's controller on real services, with every status text it showed.
class HostSide {
public:
    // `clock` null: the system's.
    explicit HostSide(Clock* clock = nullptr);
    ~HostSide();
    // The main button until the session shows its code.
    void openSession();
    // Disposes the page and waits until its teardown ran.
    void close();
    HostSessionController& controller() { return *m_controller; }
    QString code() const { return m_controller->code().value_or(QString()); }
    QString password() const { return m_controller->password().value_or(QString()); }

    std::unique_ptr<ApiClient> client;
    std::unique_ptr<RemoteSessionApi> api;
    std::shared_ptr<AutoDialogs> dialogs = std::make_shared<AutoDialogs>();
    std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
    QStringList statuses;
    QStringList diagnostics;

private:
    std::shared_ptr<HostSessionController> m_controller;
};

// One viewer view on real services, shown in a window of its own.
class ViewerSide {
public:
    static constexpr QRect kGeometry{960, 540, 960, 540};

    // `dialogs` null: the view's own; `clock` null: the system's.
    ViewerSide(const QString& code, const QString& password, bool resumed = false,
               std::optional<ConnectionSettings> settings = {},
               std::shared_ptr<SessionDialogs> dialogs = {}, Clock* clock = nullptr);
    ~ViewerSide();
    ViewerSessionView& view() { return *m_view; }
    ViewerSessionController& controller() { return m_view->controller(); }
    // The latest remote frame, null before one arrived.
    QImage frame() const;
    // The remote picture's point that shows `screenPoint` of the host's screen.
    QPoint viewPointFor(QPoint screenPoint, QSize screenSize) const;

    std::unique_ptr<ApiClient> client;
    std::unique_ptr<RemoteSessionApi> api;
    QStringList statuses;
    QStringList toasts;

private:
    std::unique_ptr<ViewerSessionView> m_view;
};

// The viewer's workspace pushed on a navigator of its own, on real services: every tab
// gets its own API client. The dialog that opens by itself at the start is closed.
class WorkspaceSide {
public:
    explicit WorkspaceSide(MultiConnectionPageState::Services services = {},
                           QRect geometry = ViewerSide::kGeometry);
    ~WorkspaceSide();
    // Disposes the page and lets the sessions' teardowns close their sockets.
    void leave();
    // A new tab through the new-connection dialog's fields; gives its id.
    QString open(const QString& code, const QString& password);
    ViewerSessionController& controller(const QString& id);
    quint64 frames(const QString& id);
    // True when the tab's session receives frames over the next moments (framesKeepComing).
    // On failure the tab's RTP statistics go to the log, and `host`'s too when given.
    bool keepsReceiving(const QString& id, rtc::PeerConnection* host = nullptr);
    void select(const QString& id);

    std::unique_ptr<Navigator> navigator;
    MultiConnectionPage* page = nullptr;
    std::vector<std::unique_ptr<ApiClient>> clients;
    std::vector<std::unique_ptr<RemoteSessionApi>> apis;
};

} // namespace kivo::e2e
