#pragma once

#include "remote/ConnectionSettings.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QSlider;

namespace kivo {

// The edit of one viewer tab's settings. Every change makes a new value and hands it to
// `onChange` at once (no confirm step); the dialog then shows the new working copy.
class ConnectionSettingsDialog : public QDialog {
    Q_OBJECT
public:
    using UpdateTabSettings =
        std::function<void(const QString& tabId, const ConnectionSettings& settings)>;

    ConnectionSettingsDialog(QString tabId, const QString& code,
                             std::optional<ConnectionSettings> settings, UpdateTabSettings onChange,
                             QWidget* parent = nullptr);
    ~ConnectionSettingsDialog() override;

    const ConnectionSettings& workingCopy() const { return m_working; }

private:
    struct SliderField;
    struct SegmentField;
    struct SwitchField;

    QWidget* buildContent();
    QWidget* section(const QString& title);
    void addSwitch(QWidget* section, const QString& name, const QString& title,
                   const QString& explanation, bool ConnectionSettings::*field);
    void addSlider(QWidget* section, const QString& name, double min, double max, int steps,
                   std::function<double(const ConnectionSettings&)> read,
                   std::function<void(ConnectionSettings&, double)> write,
                   std::function<QString(double)> title, std::function<QString(double)> valueLabel);
    QButtonGroup* addSegments(QWidget* section, const QString& name, const QStringList& labels,
                              std::function<int(const ConnectionSettings&)> selected,
                              std::function<void(ConnectionSettings&, int)> choose);
    void change(const std::function<void(ConnectionSettings&)>& edit);
    void redraw();

    QString m_tabId;
    UpdateTabSettings m_onChange;
    ConnectionSettings m_working;
    QList<SliderField*> m_sliders;
    QList<SegmentField*> m_segments;
    QList<SwitchField*> m_switches;
    QList<std::function<void()>> m_labelUpdates;
    bool m_redrawing = false;
};

// The dialog for one tab, to be shown with execModal (it deletes itself when closed).
ConnectionSettingsDialog*
makeConnectionSettingsDialog(QWidget* parent, const QString& tabId, const QString& code,
                             std::optional<ConnectionSettings> settings,
                             ConnectionSettingsDialog::UpdateTabSettings updateTabSettings);

} // namespace kivo
