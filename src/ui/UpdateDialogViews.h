#pragma once

#include "core/UpdateDialogs.h"

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QLabel;

namespace kivo {

class Navigator;

// The update icon (two chasing arcs) and the download icon, drawn in one colour.
QPixmap updateGlyph(int size, const QColor& color, qreal dpr);
QPixmap downloadGlyph(int size, const QColor& color, qreal dpr);

// A turning arc: 28 x 28, stroke 2.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int m_angle = 0;
};

// A label and, at the end, the version in a rounded badge (the accent at 35 % when
// highlighted, white at 12 % otherwise).
class VersionRow : public QWidget {
    Q_OBJECT
public:
    VersionRow(QString label, QString version, bool highlighted, QWidget* parent = nullptr);
    QString label() const;
    QString version() const;
    bool isHighlighted() const { return m_highlighted; }
    QColor badgeColor() const;

private:
    QLabel* m_label;
    QLabel* m_badge;
    bool m_highlighted;
};

// The updater's dialogs as modal routes on the navigator each call is given as context.
class NavigatorUpdateDialogs final : public UpdateDialogs {
public:
    static constexpr int kInfoTransitionMs = 260;
    static constexpr int kInfoMaxWidth = 760;

    std::unique_ptr<ProgressDialogHandle> openCheckProgress(QObject* context) override;
    std::unique_ptr<ProgressDialogHandle> openDownloadProgress(QObject* context) override;
    void showUpdateInfo(QObject* context, const QString& message) override;
    QCoro::Task<UpdateChoice> offerUpdate(QObject* context, QString current, QString latest,
                                          bool silent) override;
    QCoro::Task<UpdateChoice> requiredUpdate(QObject* context, QString current,
                                             QString required) override;
    QCoro::Task<bool> missingInstaller(QObject* context, QString current,
                                       QString required) override;
};

} // namespace kivo
