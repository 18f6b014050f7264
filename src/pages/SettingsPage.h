#pragma once

#include "ui/Toast.h"

#include <QWidget>

#include <QCoroTask>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace kivo {

class SectionCard;

// The settings section: the update check and the toast corner, and the version.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 900;

    // `onCheckForUpdate` is the updater's shared "check now" handler.
    explicit SettingsPage(std::function<void()> onCheckForUpdate, QWidget* parent = nullptr);

    ToastPlacement placement() const { return m_placement; }
    // Shows the choice at once, stores it, then confirms it with a toast in the new corner.
    // A failed store propagates, without a toast.
    QCoro::Task<> onToastPlacementChanged(ToastPlacement placement);

    QPushButton* checkButton() const { return m_checkButton; }
    QToolButton* segment(ToastPlacement placement) const;
    SectionCard* generalCard() const { return m_generalCard; }
    SectionCard* infoCard() const { return m_infoCard; }

protected:
    void changeEvent(QEvent* event) override;

private:
    // The texts a language switch changes.
    void retranslate();
    void showPlacement();
    void segmentPressed(ToastPlacement placement);

    std::function<void()> m_onCheckForUpdate;
    ToastPlacement m_placement = ToastPlacement::topRight;
    QPushButton* m_checkButton = nullptr;
    QToolButton* m_topRight = nullptr;
    QToolButton* m_bottomRight = nullptr;
    SectionCard* m_generalCard = nullptr;
    SectionCard* m_infoCard = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_placementText = nullptr;
    QLabel* m_versionLabel = nullptr;
};

} // namespace kivo
