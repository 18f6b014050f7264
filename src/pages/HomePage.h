#pragma once

#include "ui/LineIcons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kivo {

class AdSlot;
class ClockAnimation;
class GradientButton;
class LoginPromptCard;
class SessionPages;

// One of the two large cards: it enters (fade and a slide up from 12 % of its height) on
// its part of the page's entrance, and grows to 1.02 under the pointer, 0.98 pressed.
class HomeActionCard : public QWidget {
    Q_OBJECT
public:
    static constexpr double kHoverScale = 1.02;
    static constexpr double kPressedScale = 0.98;

    HomeActionCard(LineIcon icon, const QString& title, const QString& description,
                   const QString& buttonLabel, std::function<void()> onPressed,
                   QWidget* parent = nullptr);
    ~HomeActionCard() override;

    // `value` is the card's part of the entrance, 0..1, already on its curve.
    void setEntrance(double value);
    double entrance() const { return m_entrance; }
    double scale() const { return m_scale; }
    double targetScale() const { return m_targetScale; }
    bool hovered() const { return m_hovered; }
    GradientButton* button() const { return m_button; }
    // Where the card's ground is drawn: scaled about the centre, lowered by the entrance.
    QRectF backgroundRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setTargetScale(double scale);

    GradientButton* m_button;
    double m_entrance = 1.0;
    bool m_hovered = false;
    double m_scale = 1.0;
    double m_targetScale = 1.0;
    double m_scaleFrom = 1.0;
    ClockAnimation* m_scaleAnimation;
};

// The remote landing page: share this device or connect to another, the sign-in prompt
// while signed out, and the two banner slots.
class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxContentWidth = 880;
    static constexpr int kTwoCardWidth = 640;
    static constexpr int kPadding = 24;

    HomePage(std::function<void()> onSignedIn, std::shared_ptr<SessionPages> sessionPages,
             QWidget* parent = nullptr);
    ~HomePage() override;

    HomeActionCard* hostCard() const { return m_hostCard; }
    HomeActionCard* viewerCard() const { return m_viewerCard; }
    LoginPromptCard* promptCard() const { return m_prompt; }
    AdSlot* betweenSlot() const { return m_between; }
    AdSlot* footerSlot() const { return m_footer; }
    QWidget* content() const { return m_content; }
    QLabel* messageLabel() const { return m_message; }
    bool isSideBySide() const { return m_sideBySide; }
    ClockAnimation* entranceAnimation() const { return m_entranceAnimation; }

    // Reads the sign-in state again (the prompt card comes and goes).
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void arrange();
    void fitContent();
    void openPage(bool host);
    int contentWidth() const;

    std::function<void()> m_onSignedIn;
    std::shared_ptr<SessionPages> m_sessionPages;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    HomeActionCard* m_hostCard;
    HomeActionCard* m_viewerCard;
    QPointer<LoginPromptCard> m_prompt;
    AdSlot* m_between;
    AdSlot* m_footer;
    QLabel* m_message;
    ClockAnimation* m_entranceAnimation;
    bool m_entranceStarted = false;
    bool m_sideBySide = false;
    bool m_arranged = false;
    bool m_promptShown = false;
};

} // namespace kivo
