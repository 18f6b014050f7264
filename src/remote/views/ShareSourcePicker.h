#pragma once

#include "rtc/DesktopCapturer.h"

#include <QList>
#include <QMetaObject>
#include <QMetaType>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QPushButton;
class QStackedLayout;

Q_DECLARE_METATYPE(kivo::rtc::CaptureSourcePtr)

namespace kivo {

class Clock;
class Timer;

// One screen or window of the picker: its live thumbnail in a rounded box and its name.
class ShareSourceTile : public QWidget {
    Q_OBJECT
public:
    ShareSourceTile(rtc::CaptureSourcePtr source, bool selected, QWidget* parent = nullptr);

    const rtc::CaptureSourcePtr& source() const { return m_source; }
    bool isSelected() const { return m_selected; }
    // What the tile draws in its box; null until the source's first thumbnail has come.
    const QImage& thumbnail() const { return m_thumbnailImage; }
    // The same source under a new record (a capturer event), or a new selection: the tile
    // stays, so a click under way is not lost.
    void setSource(rtc::CaptureSourcePtr source);
    void setSelected(bool selected);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {180, 180}; }

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF boxRect() const;
    void followSource();

    rtc::CaptureSourcePtr m_source;
    QList<QMetaObject::Connection> m_sourceConnections;
    bool m_selected;
    QByteArray m_thumbnail;
    QImage m_thumbnailImage;
};

// Lets the host's user choose the screen or window to share. Shown as a modal route that a
// tap outside does not close; it ends its route with the chosen source, or with none.
class ShareSourcePicker : public QWidget {
    Q_OBJECT
public:
    ShareSourcePicker(rtc::DesktopCapturer& capturer, Clock& clock, QWidget* parent = nullptr);
    ~ShareSourcePicker() override;

    QSize sizeHint() const override { return {640, 560}; }
    static rtc::CaptureSourcePtr sourceOf(const std::optional<QVariant>& result);

    // State, read by tests.
    rtc::CaptureSourceKind sourceType() const { return m_sourceType; }
    const rtc::CaptureSourcePtr& selected() const { return m_selected; }
    bool isLoading() const { return m_loading; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    QList<rtc::CaptureSourcePtr> sources() const { return m_sources; }
    QList<ShareSourceTile*> tiles() const { return m_tiles; }
    QPushButton* shareButton() const { return m_share; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* screenChip() const { return m_screenChip; }
    QPushButton* windowChip() const { return m_windowChip; }
    QLabel* messageLabel() const { return m_message; }
    bool refreshRunning() const;

    void selectSourceType(rtc::CaptureSourceKind kind);
    void select(const rtc::CaptureSourcePtr& source);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sizeTiles();
    void loadSources();
    void startRefresh();
    void stopListening();
    void finish(rtc::CaptureSourcePtr result);
    void putSource(const rtc::CaptureSourcePtr& source);
    void removeSource(const rtc::CaptureSourcePtr& source);
    void rebuild();
    void removeTiles();
    void applyTheme();
    bool event(QEvent* event) override;

    rtc::DesktopCapturer& m_capturer;
    Clock& m_clock;
    QList<rtc::CaptureSourcePtr> m_sources; // insertion order, unique ids
    rtc::CaptureSourceKind m_sourceType = rtc::CaptureSourceKind::Screen;
    rtc::CaptureSourcePtr m_selected;
    bool m_loading = true;
    std::optional<QString> m_errorText;
    QList<QMetaObject::Connection> m_sourceEventSubscriptions;
    std::unique_ptr<Timer> m_refreshTimer;
    // Only the newest fetch may fill the list.
    int m_fetch = 0;
    bool m_closed = false;

    QStackedLayout* m_content = nullptr;
    QWidget* m_spinner = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_close = nullptr;
    bool m_dark = true;
    QWidget* m_gridPage = nullptr;
    QGridLayout* m_grid = nullptr;
    QList<ShareSourceTile*> m_tiles;
    QPushButton* m_screenChip = nullptr;
    QPushButton* m_windowChip = nullptr;
    QPushButton* m_share = nullptr;
    QPushButton* m_cancel = nullptr;
};

} // namespace kivo
