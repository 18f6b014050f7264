#pragma once

#include <QPointer>
#include <QWidget>

namespace kivo {

class NavigatorKey;
class UpdateService;

// Shows its child (the main window's navigator) and runs the updater's checks for it:
// started once after the first paint, stopped when the host goes.
class UpdateCheckHost : public QWidget {
    Q_OBJECT
public:
    // `service` null: the process's updater.
    UpdateCheckHost(NavigatorKey& navigatorKey, QWidget* child, UpdateService* service = nullptr,
                    QWidget* parent = nullptr);
    ~UpdateCheckHost() override;

    QWidget* child() const { return m_child; }
    NavigatorKey& navigatorKey() const { return m_navigatorKey; }
    bool checksStarted() const { return m_started; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onFirstPaint();

    NavigatorKey& m_navigatorKey;
    QWidget* m_child;
    QPointer<UpdateService> m_service;
    bool m_painted = false;
    bool m_started = false;
};

} // namespace kivo
