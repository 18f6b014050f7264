/*
 * Describes the host's data channels, and builds and routes the JSON messages of the input
 * channels. hostDataChannelSpecs lists the channels the host opens, toEngineChannelInit turns one
 * spec into the engine's init, and viewerChannelRoleOf maps a received label to its role. Each
 * message builder starts from typed, so every message has a "type" member. On receipt,
 * onInputChannelMessage first offers text to handleSessionControl and passes what it does not
 * consume to the input handler; binary frames are decoded as strict UTF-8 first.
 */
#include "remote/DataChannelProtocol.h"

#include "remote/WireFields.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QStringDecoder>

Q_LOGGING_CATEGORY(lcChannels, "kivo.remote.channels")

namespace kivo::channels {

const QList<DataChannelSpec>& hostDataChannelSpecs() {
    // The lambda runs once. files and clipboard copy reliable and change only the label, so they
    // share its default delivery. Realtime is unordered with zero retransmits, so a lost input
    // event is not resent.
    static const QList<DataChannelSpec> specs = [] {
        DataChannelSpec reliable;
        reliable.label = QString::fromLatin1(label::inputReliable);
        DataChannelSpec realtime;
        realtime.label = QString::fromLatin1(label::inputRealtime);
        realtime.ordered = false;
        realtime.maxRetransmits = 0;
        DataChannelSpec files = reliable;
        files.label = QString::fromLatin1(label::files);
        DataChannelSpec clipboard = reliable;
        clipboard.label = QString::fromLatin1(label::clipboard);
        return QList<DataChannelSpec>{reliable, realtime, files, clipboard};
    }();
    return specs;
}

rtc::DataChannelInit toEngineChannelInit(const DataChannelSpec& spec) {
    rtc::DataChannelInit init;
    init.ordered = spec.ordered;
    // The limits are copied only when the spec has them set, so the init keeps its own defaults
    // otherwise.
    if (spec.hasMaxRetransmits()) {
        init.maxRetransmits = spec.maxRetransmits;
    }
    if (spec.hasMaxPacketLifeTime()) {
        init.maxPacketLifeTime = spec.maxPacketLifeTime;
    }
    init.protocol = spec.protocol;
    init.negotiated = spec.negotiated;
    init.id = spec.id;
    return init;
}

std::optional<ChannelRole> viewerChannelRoleOf(const QString& name) {
    // Both the reliable label and the plain input label map to reliableInput. An unknown label
    // gives nullopt, and the caller decides what to do with that channel.
    if (name == QLatin1String(label::inputReliable) || name == QLatin1String(label::input)) {
        return ChannelRole::reliableInput;
    }
    if (name == QLatin1String(label::inputRealtime)) {
        return ChannelRole::realtimeInput;
    }
    if (name == QLatin1String(label::files)) {
        return ChannelRole::files;
    }
    if (name == QLatin1String(label::clipboard)) {
        return ChannelRole::clipboard;
    }
    return std::nullopt;
}

namespace {

WireJson typed(const char* messageType) {
    WireJson message = WireJson::object();
    message["type"] = messageType;
    return message;
}

WireJson pointMessage(const char* messageType, const char* xKey, double x, const char* yKey,
                      double y) {
    WireJson message = typed(messageType);
    message[xKey] = x;
    message[yKey] = y;
    return message;
}

WireJson keyMessage(const char* messageType, const QString& key, std::optional<int> keyCode,
                    bool ctrl, bool alt, bool shift) {
    WireJson message = typed(messageType);
    message["key"] = toStd(key);
    // A missing key code is written as JSON null rather than being left out, so "keyCode" is
    // always present.
    message["keyCode"] = keyCode ? WireJson(*keyCode) : WireJson(nullptr);
    message["ctrl"] = ctrl;
    message["alt"] = alt;
    message["shift"] = shift;
    return message;
}

} // namespace

WireJson mouseMoveMessage(double x, double y) {
    return pointMessage(type::mouseMove, "x", x, "y", y);
}

WireJson mouseMoveRelativeMessage(double dx, double dy) {
    return pointMessage(type::mouseMoveRelative, "dx", dx, "dy", dy);
}

WireJson scrollMessage(double dx, double dy) {
    return pointMessage(type::scroll, "dx", dx, "dy", dy);
}

WireJson mouseDownMessage(double x, double y, int buttonIndex) {
    WireJson message = pointMessage(type::mouseDown, "x", x, "y", y);
    // The button index is written as given, without a range check.
    message["button"] = buttonIndex;
    return message;
}

WireJson mouseUpMessage(double x, double y, int buttonIndex) {
    WireJson message = pointMessage(type::mouseUp, "x", x, "y", y);
    message["button"] = buttonIndex;
    return message;
}

WireJson keyDownMessage(const QString& key, std::optional<int> keyCode, bool ctrl, bool alt,
                        bool shift) {
    return keyMessage(type::keyDown, key, keyCode, ctrl, alt, shift);
}

WireJson keyUpMessage(const QString& key, std::optional<int> keyCode, bool ctrl, bool alt,
                      bool shift) {
    return keyMessage(type::keyUp, key, keyCode, ctrl, alt, shift);
}

WireJson cursorVisibilityMessage(bool visible) {
    WireJson message = typed(type::cursorVisibility);
    message["visible"] = visible;
    return message;
}

WireJson sessionSettingsMessage(const ConnectionSettings& settings) {
    WireJson message = typed(type::sessionSettings);
    message["settings"] = settings.toJson();
    return message;
}

WireJson sessionKeepAliveMessage(qint64 epochMs) {
    WireJson message = typed(type::sessionKeepAlive);
    // The receiver's handleSessionControl checks only the type and never reads "ts".
    message["ts"] = epochMs;
    return message;
}

std::optional<QString> decodeStrictUtf8(const QByteArray& bytes) {
    // The stateless decoder treats a sequence cut at the end of the frame as an error instead of
    // holding it for a later call, so each frame is judged on its own.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

// Returns true for a keep-alive or settings message even when nothing is applied. A "settings"
// that is not an object, or an empty applySettings, still consumes the message. An exception from
// parsing or from applySettings is caught and yields false, so that text then goes to the input
// handler.
bool handleSessionControl(const QString& text, const ApplySessionSettings& applySettings) {
    try {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            return false;
        }
        const QJsonObject message = document.object();
        const QString messageType = wire::textOr(message, "type");
        if (messageType == QLatin1String(type::sessionKeepAlive)) {
            return true;
        }
        if (messageType == QLatin1String(type::sessionSettings)) {
            const QJsonValue settings = message.value(QStringLiteral("settings"));
            if (settings.isObject() && applySettings) {
                applySettings(settings.toObject());
            }
            return true;
        }
        // Any other type, or no type at all, is left to the input handler.
        return false;
    } catch (const std::exception& error) {
        qCDebug(lcChannels).noquote()
            << "session control not consumed:" << QString::fromUtf8(error.what());
        return false;
    } catch (...) {
        return false;
    }
}

void onInputChannelMessage(const QString& text, const ApplySessionSettings& applySettings,
                           const InputHandler& inputHandler) {
    // Session control is tried first, so keep-alive and settings messages never reach
    // inputHandler. An empty handler drops the remaining text.
    if (handleSessionControl(text, applySettings)) {
        return;
    }
    if (inputHandler) {
        inputHandler(text);
    }
}

void onInputChannelMessage(const QByteArray& binaryFrame, const ApplySessionSettings& applySettings,
                           const InputHandler& inputHandler) {
    const std::optional<QString> text = decodeStrictUtf8(binaryFrame);
    // A frame that is not UTF-8 reaches neither handler.
    if (!text) {
        qCDebug(lcChannels) << "dropped a binary input frame that is not UTF-8";
        return;
    }
    onInputChannelMessage(*text, applySettings, inputHandler);
}

} // namespace kivo::channels
