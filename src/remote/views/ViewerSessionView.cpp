/*
 * Shows one viewer session and owns its controller. A stacked layout holds an error panel, the
 * remote screen, a connecting panel and a compact panel. Each time the controller emits changed,
 * redraw uses panelFor to pick which one shows. The panels keep no session state of their own:
 * they paint from what the controller reports and repaint on animation ticks. RemoteScreen draws
 * the renderer's frames and passes keys, pointer and focus to the controller's input capture. The
 * connecting and compact panels are created on the first show, right after the controller starts,
 * because they connect to animations it supplies. The destructor deletes the panels before
 * disposing of the controller.
 */
#include "remote/views/ViewerSessionView.h"

#include "remote/views/PageSessionDialogs.h"
#include "remote/views/PageToast.h"

#include "remote/InputCapture.h"
#include "remote/SignalingChannel.h"
#include "ui/Controls.h"
#include "ui/TextLines.h"
#include "ui/Toast.h"

#include <QEasingCurve>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace viewer_detail {

namespace {

const QColor kAccent(0xF9, 0x44, 0x3A);
const QColor kBackground(0x0B, 0x0B, 0x0E);
const QColor kBannerOk(0x2E, 0xC2, 0x6B);
const QColor kBannerError(0xE5, 0x39, 0x35);

// Cubic Bezier timing curves through (0,0) and (1,1), as design tools name them.
QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    // A single segment whose two control points are given and whose end point is (1,1).
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}
const QEasingCurve& easeInOut() {
    // The curve is built on first use and then shared by every paint.
    static const QEasingCurve c = bezier(0.42, 0.0, 0.58, 1.0);
    return c;
}
const QEasingCurve& easeInOutCubic() {
    static const QEasingCurve c = bezier(0.645, 0.045, 0.355, 1.0);
    return c;
}
const QEasingCurve& easeOutCubic() {
    static const QEasingCurve c = bezier(0.215, 0.61, 0.355, 1.0);
    return c;
}
const QEasingCurve& easeOut() {
    static const QEasingCurve c = bezier(0.0, 0.0, 0.58, 1.0);
    return c;
}

// t = 0 gives from and t = 1 gives to. For example, lerp(0.96, 1.05, 0.5) is 1.005.
double lerp(double from, double to, double t) {
    return from + (to - from) * t;
}

double valueOf(const QVariantAnimation* animation, double fallback) {
    // With no animation, panels paint the fallback, normally the finished state.
    return animation ? animation->currentValue().toDouble() : fallback;
}

QVariantAnimation* oneShot(QObject* parent, int ms) {
    // The animation runs from 0 to 1 over ms, is not started, and belongs to parent.
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(ms);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    return animation;
}

// An indeterminate (or, with a value, determinate) circular progress indicator.
void paintSpinner(QPainter& painter, const QRectF& box, double phase, std::optional<double> value,
                  const QColor& colour) {
    // The stroke is a ninth of the box, at least 2 px. The arc box is inset by half a stroke so
    // the line stays inside box, and the full ring is first drawn as a faint track.
    const double stroke = std::max(2.0, box.width() / 9.0);
    const QRectF arcBox = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor track = colour;
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(arcBox);
    painter.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
    if (value) {
        const double clamped = std::clamp(*value, 0.0, 1.0);
        // Progress starts at 12 o'clock (90°) and runs clockwise, since the span is negative. A
        // value of 0.25 gives −1440, a quarter turn, and values outside 0 to 1 are clamped.
        painter.drawArc(arcBox, 90 * 16, -int(clamped * 360 * 16));
    } else {
        // The start turns clockwise as phase grows, while the sine makes the span breathe between
        // 60° and 260°. At phase 0.25 the span is 260°; at phase 0.75 it is 60°.
        const int start = int(-phase * 360 * 16);
        const int span = int((60 + 200 * (0.5 + 0.5 * std::sin(phase * 2 * M_PI))) * 16);
        painter.drawArc(arcBox, start, -span);
    }
    painter.restore();
}

QPixmap loadLogo() {
    QPixmap logo(QStringLiteral(":/assets/images/logo.png"));
    if (!logo.isNull()) {
        // 86 px matches the logo box that ConnectingPanel draws.
        return logo.scaled(86, 86, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Without the image asset, a plain accent tile stands in.
    QPixmap tile(86, 86);
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 86, 86);
    gradient.setColorAt(0, kAccent);
    gradient.setColorAt(1, QColor(0xFA, 0x5F, 0x31));
    painter.setBrush(gradient);
    painter.setPen(Qt::NoPen);
    painter.drawRect(0, 0, 86, 86);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 0, 86, 86), Qt::AlignCenter, QStringLiteral("K"));
    return tile;
}

} // namespace

// ---------------------------------------------------------------------------------------
class ErrorPanel : public QWidget {
public:
    ErrorPanel(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
        // The panel fills with the dark background through its palette. The text is plain and
        // wraps between 320 and 520 px, and a null onClose makes the button do nothing.
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kBackground);
        setPalette(p);
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(14);
        m_icon = new QLabel(this);
        m_icon->setPixmap(errorIcon());
        m_icon->setAlignment(Qt::AlignCenter);
        m_text = new QLabel(this);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setWordWrap(true);
        m_text->setAlignment(Qt::AlignCenter);
        m_text->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7); font-size: 13px;"));
        m_text->setMinimumWidth(320);
        m_text->setMaximumWidth(520);
        m_button = new OutlineActionButton(
            160, QStringLiteral("Sekmeyi Kapat"),
            [onClose] {
                if (onClose) {
                    onClose();
                }
            },
            this);
        m_button->setObjectName(QStringLiteral("closeTabButton"));
        column->addWidget(m_icon, 0, Qt::AlignHCenter);
        column->addWidget(m_text, 0, Qt::AlignHCenter);
        column->addSpacing(6);
        column->addWidget(m_button, 0, Qt::AlignHCenter);
    }
    void setText(const QString& text) { m_text->setText(text); }

private:
    static QPixmap errorIcon() {
        // A 48 px red ring with a short bar and a dot beneath it.
        QPixmap icon(48, 48);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red(0xEF, 0x44, 0x44);
        painter.setPen(QPen(red, 3.5));
        painter.drawEllipse(QRectF(4, 4, 40, 40));
        painter.setPen(QPen(red, 4, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(24, 14), QPointF(24, 27));
        painter.drawPoint(QPointF(24, 34));
        return icon;
    }

    QLabel* m_icon;
    QLabel* m_text;
    OutlineActionButton* m_button;
};

// ---------------------------------------------------------------------------------------
// Painted so the pulse, the glow and the entrance scale follow their curves exactly.
class ConnectingPanel : public QWidget {
public:
    ConnectingPanel(ViewerSessionController& controller, QWidget* parent)
        : QWidget(parent), m_controller(controller), m_logo(loadLogo()) {
        // The fade and the grow run once, while the spin loops every 1400 ms. The controller's
        // pulse may be null; it is looked up only here and in paintEvent, which is why the panel
        // is built after the controller starts.
        m_logoFade = oneShot(this, 1100);
        m_grow = oneShot(this, 900);
        m_spin = new QVariantAnimation(this);
        m_spin->setDuration(1400);
        m_spin->setStartValue(0.0);
        m_spin->setEndValue(1.0);
        m_spin->setLoopCount(-1);
        for (QVariantAnimation* animation : {m_logoFade, m_grow, m_spin}) {
            QObject::connect(animation, &QVariantAnimation::valueChanged, this,
                             [this] { update(); });
        }
        if (QVariantAnimation* pulse = m_controller.pulseAnimation()) {
            QObject::connect(pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
        }
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The entrance plays only on the first show. The spinner restarts on every show and stops
        // on hide, so a hidden panel does not keep repainting.
        if (!m_shownOnce) {
            m_shownOnce = true;
            m_logoFade->start();
            m_grow->start();
        }
        m_spin->start();
    }
    void hideEvent(QHideEvent* event) override {
        m_spin->stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.fillRect(rect(), kBackground);

        // A missing pulse paints as 0. Across the pulse, the logo scale goes from 0.96 to 1.05,
        // the tilt from −2.5° to 2.5° and the glow from 0.2 to 0.5.
        const double pulse = valueOf(m_controller.pulseAnimation(), 0.0);
        const double logoScale = lerp(0.96, 1.05, easeInOutCubic().valueForProgress(pulse));
        const double logoTurn = lerp(-2.5, 2.5, easeInOut().valueForProgress(pulse));
        const double glow = lerp(0.2, 0.5, easeInOut().valueForProgress(pulse));
        const double logoOpacity =
            lerp(0.75, 1.0, easeInOut().valueForProgress(valueOf(m_logoFade, 1.0)));
        const double grow = lerp(0.96, 1.0, easeOutCubic().valueForProgress(valueOf(m_grow, 1.0)));

        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        // The status text wraps at up to 520 px, with 20 px kept free on each side.
        const int textWidth = std::min(width() - 40, 520);
        const QRect textBox =
            metrics.boundingRect(QRect(0, 0, textWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap,
                                 m_controller.statusText());
        // The column is the 86 px logo, an 18 px gap, the text, a 20 px gap and the 26 px spinner.
        // One 16 px line of text gives 166 px.
        const double columnHeight = 86 + 18 + textBox.height() + 20 + 26;
        const QPointF centre(width() / 2.0, height() / 2.0);

        // The origin moves to the centre and is scaled by the entrance grow. Moving up half the
        // column then centres the whole column, and grow shrinks it towards the middle.
        painter.translate(centre);
        painter.scale(grow, grow);
        painter.translate(0, -columnHeight / 2);

        // Logo with its glow; the glow follows the pulse, the transforms the logo.
        painter.save();
        // Moving by half the logo's 86 px makes the tilt and the pulse scale turn about the logo's
        // centre.
        painter.translate(0, 43);
        painter.rotate(logoTurn);
        painter.scale(logoScale, logoScale);
        // Six rings are drawn from the widest (spread 24) inwards, each one stronger. Ring 6 has
        // alpha glow×0.22/6, and ring 1 has glow×0.22, which is 0.11 at a glow of 0.5.
        for (int ring = 6; ring >= 1; --ring) {
            QColor c = kAccent;
            c.setAlphaF(glow * 0.22 * (7 - ring) / 6.0);
            painter.setPen(Qt::NoPen);
            painter.setBrush(c);
            const double spread = ring * 4.0;
            painter.drawRoundedRect(
                QRectF(-43 - spread, -43 - spread, 86 + 2 * spread, 86 + 2 * spread), 20 + spread,
                20 + spread);
        }
        // The opacity and the rounded clip apply only to the logo, and restore() undoes them along
        // with the tilt.
        painter.setOpacity(logoOpacity);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(-43, -43, 86, 86), 20, 20);
        painter.setClipPath(clip);
        painter.drawPixmap(QRectF(-43, -43, 86, 86), m_logo, QRectF(m_logo.rect()));
        painter.restore();

        painter.setPen(QColor(255, 255, 255, 178));
        // The text sits below the logo, outside the tilt, so only the entrance grow scales it.
        const QRectF textRect(-textWidth / 2.0, 86 + 18, textWidth, textBox.height());
        painter.drawText(textRect, Qt::AlignHCenter | Qt::TextWordWrap, m_controller.statusText());

        const double spinnerTop = 86 + 18 + textBox.height() + 20;
        paintSpinner(painter, QRectF(-13, spinnerTop, 26, 26), valueOf(m_spin, 0.0), std::nullopt,
                     kAccent);
    }

private:
    ViewerSessionController& m_controller;
    QPixmap m_logo;
    QVariantAnimation* m_logoFade;
    QVariantAnimation* m_grow;
    QVariantAnimation* m_spin;
    bool m_shownOnce = false;
};

// ---------------------------------------------------------------------------------------
class CompactPanel : public QWidget {
public:
    CompactPanel(ViewerSessionController& controller, QWidget* parent)
        : QWidget(parent), m_controller(controller) {
        m_spin = new QVariantAnimation(this);
        m_spin->setDuration(1400);
        m_spin->setStartValue(0.0);
        m_spin->setEndValue(1.0);
        m_spin->setLoopCount(-1);
        QObject::connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
        // The controller's entrance animation, when it has one, repaints the card while it plays.
        if (QVariantAnimation* entrance = m_controller.entranceAnimation()) {
            QObject::connect(entrance, &QVariantAnimation::valueChanged, this,
                             [this] { update(); });
        }
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        m_spin->start();
    }
    void hideEvent(QHideEvent* event) override {
        m_spin->stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), kBackground);

        // An empty status falls back to a fixed message.
        const QString text = m_controller.statusText().isEmpty()
                                 ? QStringLiteral("Mevcut oturum geri aliniyor...")
                                 : m_controller.statusText();
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.setFont(font);
        const QFontMetrics metrics(font);

        // The card is at most 380 px wide, with 16 px kept at each side. The text gets what
        // remains after 18 px of padding on both sides, the 20 px spinner and a 12 px gap, so a
        // 380 px card leaves 294 px.
        const double cardWidth = std::min(380.0, width() - 32.0);
        const double textWidth = cardWidth - 2 * 18 - 20 - 12;
        const QRect textBox =
            metrics.boundingRect(QRect(0, 0, int(textWidth), 1000), Qt::TextWordWrap, text);
        // The card is at least as tall as the spinner, with 16 px above and below.
        const double cardHeight = std::max(20, textBox.height()) + 2 * 16;

        // With no entrance animation the card shows fully and in place. At the start of the
        // entrance it is transparent and sits 6% of its height lower.
        const double entrance = valueOf(m_controller.entranceAnimation(), 1.0);
        const double opacity = easeOutCubic().valueForProgress(entrance);
        const double slide = (1.0 - easeOut().valueForProgress(entrance)) * 0.06 * cardHeight;

        const QRectF card((width() - cardWidth) / 2.0, (height() - cardHeight) / 2.0 + slide,
                          cardWidth, cardHeight);
        painter.setOpacity(opacity);
        painter.setPen(QPen(kAccent, 1.2));
        painter.setBrush(QColor(0x16, 0x16, 0x1B));
        painter.drawRoundedRect(card, 12, 12);
        paintSpinner(painter, QRectF(card.left() + 18, card.center().y() - 10, 20, 20),
                     valueOf(m_spin, 0.0), std::nullopt, kAccent);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(card.left() + 18 + 20 + 12,
                                card.center().y() - textBox.height() / 2.0, textWidth,
                                textBox.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
    }

private:
    ViewerSessionController& m_controller;
    QVariantAnimation* m_spin;
};

// ---------------------------------------------------------------------------------------
class RemoteScreen : public QWidget {
public:
    RemoteScreen(ViewerSessionController& controller, QWidget* parent)
        : QWidget(parent), m_controller(controller) {
        // Strong focus lets keys reach the remote. Mouse tracking delivers hover moves. The opaque
        // flag holds because every paint covers the whole box, either with black or with bars plus
        // the picture.
        setFocusPolicy(Qt::StrongFocus);
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
        m_spin = new QVariantAnimation(this);
        m_spin->setDuration(1400);
        m_spin->setStartValue(0.0);
        m_spin->setEndValue(1.0);
        m_spin->setLoopCount(-1);
        QObject::connect(m_spin, &QVariantAnimation::valueChanged, this, [this] {
            // The loop repaints only for a banner with text and no value, where the spinner is
            // indeterminate. Determinate progress repaints through refresh.
            if (m_controller.transferBanner().text && !m_controller.transferBanner().value) {
                update();
            }
        });
        // The input capture can call this to put keyboard focus back on the screen.
        m_controller.inputCapture().requestFocus = [this] { setFocus(Qt::MouseFocusReason); };
    }

    void attachRenderer() {
        rtc::VideoRenderer* renderer = m_controller.renderer();
        // Connections are made only when the controller hands over a different renderer. The
        // QPointer reads as null once that renderer is destroyed.
        if (renderer == m_renderer) {
            return;
        }
        m_renderer = renderer;
        if (renderer) {
            QObject::connect(renderer, &rtc::VideoRenderer::frameReady, this,
                             [this](const QRegion& changed) { updatePicture(changed); });
            QObject::connect(renderer, &rtc::VideoRenderer::frameSizeChanged, this,
                             [this](QSize size) {
                                 // The input capture gets the new frame size.
                                 m_controller.inputCapture().setVideoSize(QSizeF(size));
                                 update(); // the bars beside the picture move with its shape
                             });
        }
    }

    void refresh() {
        attachRenderer();
        // The local pointer is hidden when the controller asks for it.
        setCursor(m_controller.showRemoteCursor() ? Qt::ArrowCursor : Qt::BlankCursor);
        // The banner is painted over the picture: its text is what a screen reader reads.
        const QString banner = m_controller.transferBanner().text.value_or(QString());
        if (accessibleDescription() != banner) {
            setAccessibleDescription(banner);
        }
        // The spinner animates only while a banner shows.
        if (m_controller.transferBanner().text) {
            m_spin->start();
        } else {
            m_spin->stop();
        }
        update();
    }

    // The frame's rectangle in this box: contained or covering.
    QRectF pictureRect(const QSize& frame) const {
        // videoContentRect gets the box size, the frame size and the controller's fit mode.
        return videoContentRect(QSizeF(size()), QSizeF(frame), m_controller.fitContain());
    }

    // Repaints only the part of the box that shows `changed` of the picture. Smooth scaling
    // reads each pixel's neighbours, so every rectangle grows by a picture pixel on each side.
    void updatePicture(const QRegion& changed) {
        const QSize frame = m_renderer ? m_renderer->currentFrame().size() : QSize();
        if (changed.isEmpty() || frame.isEmpty()) {
            return;
        }
        const QRectF picture = pictureRect(frame);
        // For example, a 1920×1080 frame contained in a 960×540 box gives sx = sy = 0.5. A change
        // at (100,100) of 10×10 becomes the box area (49.5, 49.5) with size 6×6, which aligns to
        // (49, 49, 7, 7).
        const double sx = picture.width() / frame.width();
        const double sy = picture.height() / frame.height();
        QRegion area;
        for (const QRect& part : changed) {
            const QRectF shown(picture.left() + (part.x() - 1) * sx,
                               picture.top() + (part.y() - 1) * sy, (part.width() + 2) * sx,
                               (part.height() + 2) * sy);
            // Each area is clipped to the widget, so an edge pixel grown past the box asks for no
            // update outside it.
            area += shown.toAlignedRect() & rect();
        }
        update(area);
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Each time the screen appears it takes focus, so typing goes to the remote at once.
        setFocus(Qt::OtherFocusReason);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // The input capture gets the box size on every resize.
        m_controller.inputCapture().setBoxSize(QSizeF(size()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QImage frame = m_renderer ? m_renderer->currentFrame() : QImage();
        if (frame.isNull()) {
            painter.fillRect(rect(), Qt::black);
        } else {
            // Each painted frame also updates the video size in the input capture.
            m_controller.inputCapture().setVideoSize(QSizeF(frame.size()));
            const QRectF picture = pictureRect(frame.size());
            // Only the bars beside a contained picture are filled: filling the whole box under
            // a frame that covers it costs a full-screen write per frame. Pixels the picture's
            // edge covers only in part count as bars.
            const QRect inner(QPoint(int(std::ceil(picture.left())), int(std::ceil(picture.top()))),
                              QPoint(int(std::floor(picture.right())) - 1,
                                     int(std::floor(picture.bottom())) - 1));
            for (const QRect& bar : QRegion(rect()).subtracted(QRegion(inner))) {
                painter.fillRect(bar, Qt::black);
            }
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(picture, frame);
        }
        paintBanner(painter);
    }
    bool event(QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:    // application shortcuts must not take the host's keys
        case QEvent::MouseButtonDblClick: // one press per double click
        case QEvent::KeyPress:            // Tab and Backtab reach the host, not focus traversal
        case QEvent::KeyRelease: {
            const bool consumed = m_controller.inputCapture().handleEvent(event, hasFocus());
            // An event the capture does not consume falls through to the default handling.
            event->setAccepted(consumed);
            return consumed || QWidget::event(event);
        }
        default:
            return QWidget::event(event);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        m_controller.inputCapture().onRemoteFocusChange(true);
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        m_controller.inputCapture().onRemoteFocusChange(false);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press focuses the screen before it is forwarded, so the keys that follow go to the
        // remote.
        setFocus(Qt::MouseFocusReason);
        m_controller.inputCapture().onRemotePointerDown(*event);
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_controller.inputCapture().onRemotePointerUp(*event);
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A move with any button held is a drag; a move with no button is a hover, passed along
        // with whether the screen has focus.
        if (event->buttons() != Qt::NoButton) {
            m_controller.inputCapture().onRemotePointerMove(*event);
        } else {
            m_controller.inputCapture().onRemotePointerHover(*event, hasFocus());
        }
        event->accept();
    }
    void wheelEvent(QWheelEvent* event) override {
        m_controller.inputCapture().onRemotePointerSignal(*event);
        event->accept();
    }

private:
    void paintBanner(QPainter& painter) {
        const TransferBanner& banner = m_controller.transferBanner();
        // With no banner text, nothing is drawn.
        if (!banner.text) {
            return;
        }
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = painter.font();
        // 12.5 px: pixel sizes are whole numbers, point sizes are not.
        font.setPointSizeF(12.5 * 72.0 / std::max(1, logicalDpiY()));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double boxWidth = width() - 24.0;
        // The text width is the box less 14 px of left padding, the 18 px spinner, a 10 px gap and
        // 14 px of right padding.
        const double textWidth = boxWidth - 14 - 18 - 10 - 14;
        // The box height follows the number of lines that wrappedLines returns.
        const QStringList lines = wrappedLines(*banner.text, font, textWidth, 4);
        const double textHeight = lines.size() * metrics.lineSpacing();
        // The box is at least as tall as the spinner, with 10 px above and below, and sits 12 px
        // above the bottom edge.
        const double boxHeight = std::max(18.0, textHeight) + 2 * 10;
        const QRectF box(12, height() - 12 - boxHeight, boxWidth, boxHeight);
        const QColor colour = banner.isError ? kBannerError : kBannerOk;
        painter.setPen(QPen(colour, 1.2));
        painter.setBrush(QColor(0x14, 0x14, 0x18, 235));
        painter.drawRoundedRect(box, 10, 10);
        // The banner's value, when present, makes the spinner show determinate progress. Its
        // colour follows isError.
        paintSpinner(painter, QRectF(box.left() + 14, box.center().y() - 9, 18, 18),
                     valueOf(m_spin, 0.0), banner.value, colour);
        painter.setPen(QColor(255, 255, 255, 178));
        // The lines are centred vertically in the box, each one line-spacing tall.
        double y = box.center().y() - textHeight / 2;
        for (const QString& line : lines) {
            painter.drawText(QRectF(box.left() + 14 + 18 + 10, y, textWidth, metrics.lineSpacing()),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += metrics.lineSpacing();
        }
        painter.restore();
    }

    ViewerSessionController& m_controller;
    QPointer<rtc::VideoRenderer> m_renderer;
    QVariantAnimation* m_spin;
};

} // namespace viewer_detail

using namespace viewer_detail;

namespace {

// The page's own dialogs when the caller brings none.
ViewerSessionServices withPageDialogs(ViewerSessionServices services, QWidget* page) {
    // Dialogs the caller supplies are kept as they are.
    if (!services.dialogs) {
        services.dialogs = std::make_shared<PageSessionDialogs>(page);
    }
    return services;
}

} // namespace

ViewerSessionView::ViewerSessionView(ViewerSessionParams params, ViewerSessionServices services,
                                     std::function<void()> onClosed, QWidget* parent)
    : QWidget(parent), m_controller(std::make_unique<ViewerSessionController>(
                           std::move(params), withPageDialogs(std::move(services), this))),
      m_onClosed(std::move(onClosed)) {
    // The object name joins "viewer-" and the session id.
    setObjectName(QStringLiteral("viewer-") + m_controller->params().id);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The error panel's close button calls onClosed, if one was given.
    m_errorPanel = new ErrorPanel(
        [this] {
            if (m_onClosed) {
                m_onClosed();
            }
        },
        this);
    // These stay null until the first show, and redraw shows the remote screen in their place
    // until then.
    m_connectingPanel = nullptr;
    m_compactPanel = nullptr;
    m_remoteScreen = new RemoteScreen(*m_controller, this);
    // Only the error panel and the remote screen exist before the first show.
    m_stack->addWidget(m_errorPanel);
    m_stack->addWidget(m_remoteScreen);

    QObject::connect(m_controller.get(), &ViewerSessionController::changed, this,
                     &ViewerSessionView::redraw);
    QObject::connect(m_controller.get(), &ViewerSessionController::toastRequested, this,
                     [this](ViewerSessionController::ToastType type, const QString& text) {
                         // A handler set by the owner takes every toast; without one, the toast
                         // shows over this view.
                         if (m_toastHandler) {
                             m_toastHandler(type, text);
                         } else {
                             showToast(this, text, toastTypeOf(type));
                         }
                     });
}

ViewerSessionView::~ViewerSessionView() {
    // The panels read the controller while they paint: take them down first.
    delete m_stack;
    // Deleting the direct child widgets here takes down the panels, so none of them paints while
    // dispose() runs.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    m_controller->dispose();
}

void ViewerSessionView::setSettings(std::optional<ConnectionSettings> settings) {
    // The settings go straight to the controller.
    m_controller->settingsChanged(std::move(settings));
}

void ViewerSessionView::setToastHandler(
    std::function<void(ViewerSessionController::ToastType, QString)> handler) {
    m_toastHandler = std::move(handler);
}

QWidget* ViewerSessionView::remoteScreen() const {
    return m_remoteScreen;
}

void ViewerSessionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The controller starts only once, however often the view is shown again.
    if (!m_startedOnce) {
        m_startedOnce = true;
        m_controller->start();
        // The animations exist once the controller started: build the panels that use them.
        m_connectingPanel = new ConnectingPanel(*m_controller, this);
        m_compactPanel = new CompactPanel(*m_controller, this);
        m_stack->addWidget(m_connectingPanel);
        m_stack->addWidget(m_compactPanel);
    }
    // Every show redraws, so the panel matches the current state.
    redraw();
}

ViewerSessionView::Panel ViewerSessionView::panelFor(bool error, bool showing, bool connecting,
                                                     const QString& statusText, bool resumed) {
    // An error outranks every other state.
    if (error) {
        return Panel::error;
    }
    bool counting = false;
    // While the picture is not showing, the view counts as still connecting if the controller says
    // so or if the lowercased status contains any of the listed words. Once the picture shows, the
    // result is always the remote screen.
    if (!showing) {
        const QString lower = statusText.toLower();
        counting = connecting;
        for (const char* word :
             {"onay", "host ekran secimi", "sinyal kanali", "dogrulan", "hazirlan"}) {
            counting = counting || lower.contains(QLatin1String(word));
        }
    }
    if (counting) {
        // A resumed session gets the compact card; any other session gets the full connecting
        // panel.
        return resumed ? Panel::compact : Panel::connecting;
    }
    return Panel::remoteScreen;
}

void ViewerSessionView::redraw() {
    const ViewerSessionController& c = *m_controller;
    // The panel is chosen from the controller's current flags and status text.
    m_panel = panelFor(c.error(), c.showing(), c.connecting(), c.statusText(), c.params().resumed);
    QWidget* target = m_remoteScreen;
    switch (m_panel) {
    case Panel::error:
        // The error panel displays the status text as its message.
        m_errorPanel->setText(c.statusText());
        target = m_errorPanel;
        break;
    case Panel::connecting:
        // Before the first show these panels are null, and the remote screen stands in for them.
        target = m_connectingPanel ? static_cast<QWidget*>(m_connectingPanel) : m_remoteScreen;
        break;
    case Panel::compact:
        target = m_compactPanel ? static_cast<QWidget*>(m_compactPanel) : m_remoteScreen;
        break;
    case Panel::remoteScreen:
        break;
    }
    // The remote screen is refreshed even when hidden, so its renderer, cursor and banner are
    // ready when it becomes current.
    m_remoteScreen->refresh();
    // The stack switches only when the target changes.
    if (m_stack->currentWidget() != target) {
        m_stack->setCurrentWidget(target);
    }
    if (target) {
        target->update();
    }
}

} // namespace kivo
