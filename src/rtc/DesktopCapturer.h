#pragma once

#include "rtc/MediaStream.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <memory>

namespace kivo::rtc {

enum class CaptureSourceKind { Screen, Window };

// A screen or window that can be shared. The capturer keeps one object per source id and
// updates its name and thumbnail in place.
class CaptureSource : public QObject {
    Q_OBJECT
public:
    CaptureSource(QString id, QString name, CaptureSourceKind kind, QObject* parent = nullptr);

    QString id() const { return m_id; }
    QString name() const { return m_name; }
    CaptureSourceKind kind() const { return m_kind; }
    // PNG bytes, empty when no thumbnail could be taken.
    QByteArray thumbnail() const { return m_thumbnail; }

    // For capturer implementations: each emits its signal only on a real change.
    void setName(const QString& name);
    void setThumbnail(const QByteArray& png);

Q_SIGNALS:
    void nameChanged(const QString& name);
    void thumbnailChanged(const QByteArray& png);

private:
    QString m_id;
    QString m_name;
    CaptureSourceKind m_kind;
    QByteArray m_thumbnail;
};

using CaptureSourcePtr = std::shared_ptr<CaptureSource>;

// The desktop capturer: lists screens and windows and opens a capture of one of them.
class DesktopCapturer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Re-enumerates and returns the sources of the given kinds, screens first, as soon as
    // they are listed: a new source may have no thumbnail yet, and each thumbnail arrives
    // later as its own sourceThumbnailChanged. Throws RtcError when the desktop cannot be read.
    virtual QCoro::Task<QList<CaptureSourcePtr>> getSources(QList<CaptureSourceKind> kinds) = 0;
    // Re-enumerates; the changes arrive as the signals below. False when it failed.
    virtual QCoro::Task<bool> updateSources(QList<CaptureSourceKind> kinds) = 0;
    // Display capture with W3C getDisplayMedia constraints (see displayCaptureConstraints).
    // Throws RtcError for an unknown source or a capture that cannot start.
    virtual QCoro::Task<MediaStreamPtr> getDisplayMedia(QJsonObject constraints) = 0;

Q_SIGNALS:
    void sourceAdded(const kivo::rtc::CaptureSourcePtr& source);
    void sourceRemoved(const kivo::rtc::CaptureSourcePtr& source);
    void sourceNameChanged(const kivo::rtc::CaptureSourcePtr& source);
    void sourceThumbnailChanged(const kivo::rtc::CaptureSourcePtr& source);
};

} // namespace kivo::rtc
