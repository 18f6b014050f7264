#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QVariantAnimation;

namespace kivo {

class ClockAnimation;

// The accent pair marks primary actions; the destructive pair confirms what cannot be undone.
namespace colors {
inline const QColor accent{0xF9, 0x44, 0x3A};
inline const QColor accentSecond{0xFA, 0x5F, 0x31};
inline const QColor destructive{0xEF, 0x44, 0x44};
inline const QColor destructiveSecond{0xDC, 0x26, 0x26};
inline const QColor disabled{0x61, 0x61, 0x61};
inline const QColor disabledSecond{0x75, 0x75, 0x75};
inline const QColor outline{0xCD, 0x5D, 0x37};
} // namespace colors

using ColorPair = std::pair<QColor, QColor>;

// The logical size of the window content `context` is shown in; many layouts take
// fractions of it rather than of the space their parent gives.
double screenWidthOf(const QWidget* context);
double screenHeightOf(const QWidget* context);

// An icon drawn in one colour (the icon's shape, filled with `color`).
QPixmap tintedIcon(const QIcon& icon, int size, const QColor& color, qreal dpr = 1.0);

// A button whose height is 5 % of the window content's height and follows it.
class WindowSizedButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr double kUnbounded = std::numeric_limits<double>::infinity();

    WindowSizedButton(double width, QString label, std::function<void()> onPressed,
                      QWidget* parent);
    ~WindowSizedButton() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int buttonHeight() const;
    // A height of its own in place of the fraction of the window's.
    void setButtonHeight(int height);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintRipple(QPainter& painter, const QPainterPath& clip);

    double m_width;
    std::function<void()> m_onPressed;

private:
    void watchWindow();
    QPointer<QWidget> m_watchedWindow;
    int m_ownHeight = 0;
    std::unique_ptr<QVariantAnimation> m_ripple;
    QPointF m_rippleCentre;
};

// The accent-gradient button of primary actions. Without onPressed it is grey and
// ignores taps.
class GradientButton : public WindowSizedButton {
    Q_OBJECT
public:
    GradientButton(double width, QString label, bool showAddIcon = false,
                   std::optional<QIcon> icon = std::nullopt,
                   std::function<void()> onPressed = nullptr, QWidget* parent = nullptr);

    ColorPair fillColors() const;
    bool showsAddIcon() const { return m_showAddIcon; }
    // For buttons whose action follows a state (start / stop).
    void setLeadingIcon(std::optional<QIcon> icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_showAddIcon;
    std::optional<QIcon> m_icon;
};

// The filled button of a dialog's main action: an accent pill, its ends rounded by half of
// whatever height the layout gives it. A style sheet radius above half the height is dropped
// and leaves the corners square, so the radius follows the height.
class FilledButton : public QPushButton {
    Q_OBJECT
public:
    explicit FilledButton(const QString& text, QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    int m_radius = -1;
};

// The outlined secondary button: a 2 px border and label in #CD5D37, no fill.
class OutlineActionButton : public WindowSizedButton {
    Q_OBJECT
public:
    OutlineActionButton(double width, QString label, std::function<void()> onPressed = nullptr,
                        QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A bordered, rounded card in the theme's card colour with an accent icon and a bold title
// above its child.
class SectionCard : public QWidget {
    Q_OBJECT
public:
    SectionCard(QString title, QIcon icon, QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return m_child; }
    QString title() const;
    void setTitle(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshIcon();
    QIcon m_icon;
    QLabel* m_iconLabel;
    QLabel* m_titleLabel;
    QWidget* m_child;
};

// The two buttons of a confirm dialog: 48 px high; pressed it shrinks to 0.96 (100 ms);
// a tap is pointer down then up on the button, and dragging off cancels it.
class DialogHoverButton : public QWidget {
    Q_OBJECT
public:
    static constexpr double kPressedScale = 0.96;

    DialogHoverButton(QString label, std::function<void()> onTap, bool secondary = false,
                      std::optional<ColorPair> gradient = std::nullopt, QWidget* parent = nullptr);
    ~DialogHoverButton() override;

    bool pressed() const { return m_pressed; }
    double targetScale() const { return m_pressed ? kPressedScale : 1.0; }
    double currentScale() const;
    bool isSecondary() const { return m_secondary; }
    ColorPair gradient() const;
    QString label() const { return m_label; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setPressed(bool pressed);

    QString m_label;
    std::function<void()> m_onTap;
    bool m_secondary;
    std::optional<ColorPair> m_gradient;
    bool m_pressed = false;
    std::unique_ptr<ClockAnimation> m_pressAnimation;
};

} // namespace kivo
