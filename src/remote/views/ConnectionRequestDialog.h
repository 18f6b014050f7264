#pragma once

#include "remote/HostSessionController.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

namespace kivo {

// The buttons of the connection-request dialog: a gradient primary or an outlined
// secondary, 48 high with rounded corners.
class RequestDialogButton : public QAbstractButton {
    Q_OBJECT
public:
    RequestDialogButton(const QString& label, bool secondary, QWidget* parent = nullptr,
                        QList<QColor> gradient = {});

    bool isSecondary() const { return m_secondary; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool m_secondary;
    QList<QColor> m_gradient;
};

// Asks the host's user whether the viewer that sent "connect-request" may connect. Shown as
// a modal route; it ends its route with true (accept) or false (refuse).
class ConnectionRequestDialog : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionRequestDialog(QWidget* parent = nullptr);

    // What a route result of this dialog means; none counts as a refusal for the caller.
    static std::optional<ConnectionRequestDecision>
    decisionOf(const std::optional<QVariant>& result);

    RequestDialogButton* rejectButton() const { return m_reject; }
    RequestDialogButton* acceptButton() const { return m_accept; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rejectConnectionRequest();
    void acceptConnectionRequest();

    RequestDialogButton* m_reject;
    RequestDialogButton* m_accept;
};

} // namespace kivo
