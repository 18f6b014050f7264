#pragma once

#include "ui/Controls.h"
#include "ui/DialogShell.h"

#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace kivo {

class DialogHoverButton;

// The card of a confirm dialog: 380 wide, dark and nearly opaque over a blur of what lies
// behind, an icon tile in the accent colour, the title and message (plain text) and the
// cancel and confirm buttons side by side.
class ConfirmDialogCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    ConfirmDialogCard(QString title, QString message, QString confirmLabel, QString cancelLabel,
                      QIcon icon, bool destructive, QWidget* parent = nullptr);

    QColor accentColor() const;
    ColorPair buttonGradient() const;
    bool isDestructive() const { return m_destructive; }
    DialogHoverButton* cancelButton() const { return m_cancel; }
    DialogHoverButton* confirmButton() const { return m_confirm; }

    // What lies behind the card, already blurred, in the coordinates of `origin`.
    void setBackdrop(QPixmap blurred, QPointer<QWidget> origin);

Q_SIGNALS:
    void answered(bool confirmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_destructive;
    QIcon m_icon;
    DialogHoverButton* m_cancel;
    DialogHoverButton* m_confirm;
    QPixmap m_backdrop;
    QPointer<QWidget> m_backdropOrigin;
};

inline constexpr char kDefaultCancelLabel[] = "Vazgec";

// Opens the yes/no confirmation as a modal on the application's root navigator: true for
// the confirm button, false for the cancel button, none for a tap outside the card.
QCoro::Task<std::optional<bool>>
showConfirmDialog(QWidget* context, QString title, QString message, QString confirmLabel,
                  QIcon icon, bool destructive,
                  QString cancelLabel = QString::fromLatin1(kDefaultCancelLabel));

// A cheap blur (scaled down and up again) for the backdrop of dialog cards.
QPixmap blurredBackdrop(const QPixmap& source);

} // namespace kivo
