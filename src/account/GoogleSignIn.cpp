/*
 * Signs in with Google through the OAuth authorization-code flow with PKCE, using the system
 * browser and a loopback listener that receives the provider's redirect. authenticate reads and
 * checks the configuration and creates a Flow that wires the toolkit's flow, the listener, a
 * network manager and a timer together. It then waits for the Flow's ended signal and rethrows the
 * error recorded in the shared Outcome. The Flow ends on the first of a grant, a provider or token
 * error, a browser failure, a time-out or a cancel, and then deletes itself.
 */
#include "account/GoogleSignIn.h"

#include "core/Clock.h"
#include "core/Preferences.h"
#include "core/Waiter.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthOobReplyHandler>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <cxxabi.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

Q_LOGGING_CATEGORY(lcGoogle, "kivo.account.google")

namespace kivo {

// Own errors name themselves. For anything else, the runtime type name is demangled and stripped
// to its last component, so std::runtime_error gives "runtime_error". If demangling fails, the raw
// mangled name is used.
QString errorClassName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const GoogleSignInError*>(&error)) {
        return QString::fromLatin1(own->className());
    }
    const char* mangled = typeid(error).name();
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the buffer is released with std::free.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
    if (const qsizetype colon = name.lastIndexOf(QLatin1String("::")); colon >= 0) {
        name = name.mid(colon + 2);
    }
    return name;
}

namespace {

// A non-blank stored preference, trimmed, overrides the built-in value. A blank preference or a
// PreferencesError falls back to the built-in value, and any other exception from the store
// reaches the caller.
QString configValue(const char* preferenceKey, const char* built) {
    try {
        const auto stored = obtainPreferences().getString(QLatin1StringView(preferenceKey));
        if (stored && !stored->trimmed().isEmpty()) {
            return stored->trimmed();
        }
    } catch (const PreferencesError& e) {
        qCWarning(lcGoogle).noquote() << "[GoogleSignIn] preferences unreadable:" << e.what();
    }
    return QString::fromUtf8(built).trimmed();
}

bool usableEndpoint(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    if (url.scheme() == QLatin1String("https")) {
        return true;
    }
    // Plain http only to a stand-in on this machine.
    return url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1");
}

// Unpadded, so 32 bytes give 43 characters.
QByteArray base64Url(const QByteArray& bytes) {
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// 256 bits from the system's generator, base64url. Both the PKCE verifier and the flow's
// state come from here: the toolkit's own state generator is seeded with the clock, so one
// state would tell the next.
QByteArray systemRandomText() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return base64Url(QByteArray(reinterpret_cast<const char*>(words.data()),
                                qsizetype(words.size() * sizeof(quint32))));
}

// The loopback end of the browser step, on 127.0.0.1 and a free port. It takes the
// callback at its own path alone: the toolkit's handler of this Qt version compares only a
// prefix of the path, so any request to the port (a stray /favicon.ico?error=... among
// them) counted as the provider's answer. Every other request gets a 404 and changes
// nothing.
class LoopbackReplyHandler : public QOAuthOobReplyHandler {
public:
    // Port 0 lets the system pick a free port; if listening fails, isListening() stays false and
    // the Flow ends at once.
    explicit LoopbackReplyHandler(QObject* parent) : QOAuthOobReplyHandler(parent) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    void setCallbackText(const QString& text) { m_text = text; }
    void setExpectedState(std::function<QString()> state) { m_expectedState = std::move(state); }
    QString callback() const override {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(QLatin1String(kPath));
    }

    // Aborting every child socket drops connections still open, so nothing reaches the handler
    // after the flow has ended.
    void close() {
        m_server.close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
            socket->abort();
        }
    }

private:
    static constexpr const char* kPath = "/";
    static constexpr qint64 kMaxRequestLine = 8192;

    void accept() {
        // Each socket is parented to the handler, so close() finds it, and it deletes itself once
        // the peer disconnects.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        }
    }

    void read(QTcpSocket* socket) {
        // A socket that has already been answered is drained and ignored, so a second request on
        // it has no effect.
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        // Without a complete line the handler waits for more bytes, unless more than 8192 are
        // already buffered, in which case the request is refused.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequestLine) {
                answer(socket, "400 Bad Request", {});
            }
            return;
        }
        // Only the request line counts: the browser's callback is a GET without a body.
        const QList<QByteArray> parts = socket->readLine(kMaxRequestLine).trimmed().split(' ');
        // A line such as "GET /?code=x&state=y HTTP/1.1" splits into three parts. The target must
        // be a path with no host, so an absolute URL in the request line is refused.
        const QUrl target =
            parts.size() == 3 ? QUrl::fromEncoded(parts[1], QUrl::StrictMode) : QUrl();
        if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/1.") ||
            !target.isValid() || !target.isRelative() || !target.host().isEmpty()) {
            answer(socket, "400 Bad Request", {});
            return;
        }
        // Any other path, such as /favicon.ico, gets a 404 and leaves the flow running.
        if (target.path() != QLatin1String(kPath)) {
            qCWarning(lcGoogle).noquote()
                << "[GoogleSignIn] refused a loopback request at another path";
            answer(socket, "404 Not Found", {});
            return;
        }
        // Values are fully decoded, and for a repeated key the later value replaces the earlier
        // one.
        QVariantMap values;
        const QUrlQuery query(target);
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
            values.insert(key, value);
        }
        // Only an answer to this flow's own request counts, a denial included: without the
        // state a stray request could end the flow.
        const bool answers = values.value(QStringLiteral("code")).toString().size() > 0 ||
                             values.value(QStringLiteral("error")).toString().size() > 0;
        const QString state = values.value(QStringLiteral("state")).toString();
        if (!answers || state.isEmpty() || !m_expectedState || state != m_expectedState()) {
            qCWarning(lcGoogle).noquote()
                << "[GoogleSignIn] refused a loopback callback without this flow's state or "
                   "an answer";
            answer(socket, "400 Bad Request", {});
            return;
        }
        // The browser gets its page before the flow learns of the callback.
        answer(socket, "200 OK",
               QByteArrayLiteral("<html><head><meta charset=\"utf-8\"></head><body>") +
                   m_text.toHtmlEscaped().toUtf8() + QByteArrayLiteral("</body></html>"));
        Q_EMIT callbackReceived(values);
    }

    static void answer(QTcpSocket* socket, const char* status, const QByteArray& html) {
        // Marks the socket so any later bytes on it are discarded. The reply closes the
        // connection, and an error reply has an empty body with Content-Length 0.
        socket->setProperty("answered", true);
        QByteArray reply = QByteArrayLiteral("HTTP/1.0 ") + status +
                           QByteArrayLiteral("\r\nContent-Type: text/html; charset=utf-8"
                                             "\r\nConnection: close\r\nContent-Length: ") +
                           QByteArray::number(html.size()) + QByteArrayLiteral("\r\n\r\n") + html;
        socket->write(reply);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QString m_text;
    std::function<QString()> m_expectedState;
};

} // namespace

GoogleSignInConfig googleSignInConfig() {
    // Read anew on every call, so a changed preference applies to the next sign-in.
    return {configValue(prefkeys::googleAuthUrl, KIVO_GOOGLE_AUTH_URL),
            configValue(prefkeys::googleTokenUrl, KIVO_GOOGLE_TOKEN_URL),
            configValue(prefkeys::googleClientId, KIVO_GOOGLE_CLIENT_ID),
            configValue(prefkeys::googleClientSecret, KIVO_GOOGLE_CLIENT_SECRET)};
}

// Reports only the first problem found, in this order. An empty text means the configuration is
// usable, and the client secret is optional.
QString googleSignInConfigProblem(const GoogleSignInConfig& config) {
    if (config.clientId.isEmpty()) {
        return QStringLiteral("no client id");
    }
    if (!usableEndpoint(config.authorizationUrl)) {
        return QStringLiteral("unusable authorization endpoint");
    }
    if (!usableEndpoint(config.tokenUrl)) {
        return QStringLiteral("unusable token endpoint");
    }
    return {};
}

// One authentication: the listener, the provider flow and the time-out. It ends once, on
// the first of callback, provider error, cancel and time-out, and closes the listener then.
class OAuthGoogleSignIn::Flow : public QObject {
    Q_OBJECT
public:
    // Shared with authenticate, so the result can still be read after the Flow has deleted itself.
    struct Outcome {
        bool ended = false;
        std::exception_ptr error;
    };

    Flow(const GoogleSignInConfig& config, BrowserOpener open, Clock& clock,
         std::chrono::milliseconds timeout, QObject* parent)
        : QObject(parent), m_outcome(std::make_shared<Outcome>()) {
        // If the listener cannot open, the flow ends inside this constructor, before anyone can
        // connect to ended; authenticate checks outcome()->ended for this case instead of waiting.
        m_handler = new LoopbackReplyHandler(this);
        if (!m_handler->isListening()) {
            end(std::make_exception_ptr(
                GoogleSignInListenFailed("the loopback listener could not be opened")));
            return;
        }
        m_handler->setCallbackText(
            QStringLiteral("Kivo: giris tamamlandi. Bu pencereyi kapatabilirsiniz."));
        m_network = new QNetworkAccessManager(this);
        m_flow = new QOAuth2AuthorizationCodeFlow(m_network, this);
        m_flow->setAuthorizationUrl(QUrl(config.authorizationUrl));
        m_flow->setAccessTokenUrl(QUrl(config.tokenUrl));
        m_flow->setClientIdentifier(config.clientId);
        if (!config.clientSecret.isEmpty()) {
            m_flow->setClientIdentifierSharedKey(config.clientSecret);
        }
        m_flow->setScope(QStringLiteral("openid email profile"));
        m_flow->setReplyHandler(m_handler);
        // The state comes from the system generator. The listener compares each callback with the
        // flow's current state through the lambda set below.
        m_flow->setState(QString::fromLatin1(systemRandomText()));
        m_handler->setExpectedState([flow = m_flow] { return flow->state(); });

        // Qt 6.4 has no PKCE switch; the challenge and the verifier go in as parameters.
        const QByteArray verifier = systemRandomText();
        // The challenge is the unpadded base64url SHA-256 of the verifier (43 characters from a
        // 32-byte digest) and goes with the browser request. The verifier itself goes only with
        // the token request.
        const QByteArray challenge =
            base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256));
        m_flow->setModifyParametersFunction([verifier,
                                             challenge](QAbstractOAuth::Stage stage,
                                                        QMultiMap<QString, QVariant>* parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"),
                                   QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            } else if (stage == QAbstractOAuth::Stage::RequestingAccessToken) {
                parameters->insert(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
            }
        });

        connect(m_flow, &QAbstractOAuth::authorizeWithBrowser, this,
                [this, open = std::move(open)](const QUrl& url) {
                    // An opener that returns false ends the flow at once instead of leaving it to
                    // the time-out.
                    if (!open(url)) {
                        qCWarning(lcGoogle).noquote()
                            << "[GoogleSignIn] no browser took the provider's page";
                        end(std::make_exception_ptr(
                            GoogleSignInBrowserFailed("the system browser could not be opened")));
                    }
                });
        // A grant is the only success, and the outcome then carries no error.
        connect(m_flow, &QAbstractOAuth::granted, this, [this] { end(nullptr); });
        connect(m_flow, &QAbstractOAuth2::error, this,
                [this](const QString& error, const QString&, const QUrl&) {
                    end(std::make_exception_ptr(GoogleSignInDenied(error.toStdString())));
                });
        connect(m_flow, &QAbstractOAuth::requestFailed, this, [this](QAbstractOAuth::Error) {
            end(std::make_exception_ptr(GoogleSignInTokenRefused("token request failed")));
        });
        // The flow of Qt 6.4 only warns when the token endpoint refuses; see it here.
        const QUrl tokenUrl(config.tokenUrl);
        // Any failed reply whose URL equals the token endpoint, query ignored, ends the flow as
        // refused; the ended flag makes a second report of the same failure harmless.
        connect(m_network, &QNetworkAccessManager::finished, this,
                [this, tokenUrl](QNetworkReply* reply) {
                    if (reply->url().matches(tokenUrl, QUrl::RemoveQuery) &&
                        reply->error() != QNetworkReply::NoError) {
                        end(std::make_exception_ptr(
                            GoogleSignInTokenRefused("the token endpoint refused the code")));
                    }
                });

        m_timer = clock.createTimer();
        // On expiry the flow ends as timed out, unless it has already ended.
        m_timer->start(timeout, true, [this] {
            end(std::make_exception_ptr(GoogleSignInTimedOut("no answer from the browser")));
        });
        // Started only after every connection above is made, so no signal from the flow is missed.
        m_flow->grant();
    }

    ~Flow() override {
        // later is false because the object is already being destroyed; a flow that has already
        // ended keeps its recorded outcome.
        end(std::make_exception_ptr(GoogleSignInCancelled("sign-in ended")), false);
    }

    std::shared_ptr<Outcome> outcome() const { return m_outcome; }
    quint16 port() const { return m_handler && m_handler->isListening() ? m_handler->port() : 0; }

    // Only the first call counts, and later ones return at once. It stops the timer, closes the
    // listener, clears any tokens and disconnects the flow's signals from this object before
    // emitting ended, so no late grant or error can change the outcome.
    void end(std::exception_ptr error, bool later = true) {
        if (m_outcome->ended) {
            return;
        }
        m_outcome->ended = true;
        m_outcome->error = error;
        if (m_timer) {
            m_timer->stop();
        }
        if (m_handler) {
            m_handler->close();
        }
        if (m_flow) {
            // The provider's tokens are of no use to us; they are not kept anywhere.
            m_flow->setToken(QString());
            m_flow->setRefreshToken(QString());
            m_flow->disconnect(this);
        }
        qCInfo(lcGoogle).noquote()
            << "[GoogleSignIn] flow ended" << (error ? "with a failure" : "successfully");
        Q_EMIT ended();
        if (later) {
            deleteLater();
        }
    }

Q_SIGNALS:
    void ended();

private:
    std::shared_ptr<Outcome> m_outcome;
    LoopbackReplyHandler* m_handler = nullptr;
    QNetworkAccessManager* m_network = nullptr;
    QOAuth2AuthorizationCodeFlow* m_flow = nullptr;
    std::unique_ptr<Timer> m_timer;
};

OAuthGoogleSignIn::OAuthGoogleSignIn(BrowserOpener openBrowser, Clock& clock, QObject* parent)
    : GoogleSignIn(parent), m_openBrowser(std::move(openBrowser)), m_clock(clock) {}

OAuthGoogleSignIn::~OAuthGoogleSignIn() {
    // Deleting a running flow ends it as cancelled through the Flow destructor.
    delete m_flow;
}

quint16 OAuthGoogleSignIn::listeningPort() const {
    return m_flow ? m_flow->port() : 0;
}

QCoro::Task<> OAuthGoogleSignIn::initialize() {
    // Only caches the configuration; authenticate reads the configuration again and checks it
    // itself.
    m_config = googleSignInConfig();
    co_return;
}

QCoro::Task<> OAuthGoogleSignIn::authenticate() {
    // A sign-in already running is ended as cancelled, so its own caller gets
    // GoogleSignInCancelled.
    cancel();
    const GoogleSignInConfig config = googleSignInConfig();
    // A bad configuration throws before any listener is opened or any browser is started.
    if (const QString problem = googleSignInConfigProblem(config); !problem.isEmpty()) {
        qCWarning(lcGoogle).noquote() << "[GoogleSignIn] not configured:" << problem;
        throw GoogleSignInNotConfigured(problem.toStdString());
    }
    auto* flow = new Flow(config, m_openBrowser, m_clock, m_timeout, this);
    const std::shared_ptr<Flow::Outcome> outcome = flow->outcome();
    // A flow that ended in its constructor is not waited on; its error is rethrown below.
    if (!outcome->ended) {
        m_flow = flow;
        QPointer<Flow> watched(flow);
        Waiter ended;
        ended.on(flow, &Flow::ended);
        co_await ended;
        // Clears m_flow only if it still points at this flow, because cancel() may have emptied it
        // or a newer authenticate may have replaced it.
        if (watched && m_flow == watched) {
            m_flow = nullptr;
        }
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
}

void OAuthGoogleSignIn::cancel() {
    // m_flow is emptied before end(), so the resumed authenticate sees that it no longer refers to
    // this flow.
    if (Flow* flow = std::exchange(m_flow, nullptr)) {
        flow->end(std::make_exception_ptr(GoogleSignInCancelled("sign-in cancelled")));
    }
}

} // namespace kivo

#include "GoogleSignIn.moc"
