/*
 * Builds the updater's dialogs as modal cards on a Navigator: a one-line progress card with a
 * spinner, an animated info card, and alert cards that offer an update, require one, or report
 * that no installer is available. An alert is made in three steps: buildAlert creates the card and
 * returns its content and action layouts, the caller fills the content, and openAlert adds the
 * buttons, sizes the scroll area with fitAlert and opens an undismissible modal whose route
 * completes with the pressed button's value. choiceOf then turns that value into an UpdateChoice.
 * Every public entry point first casts its context to a Navigator and gives up at once, returning
 * null, None or false, when the cast fails. Icons are painted into pixmaps by drawGlyph from an
 * 18- or 24-unit design grid scaled to the requested size.
 */
#include "ui/UpdateDialogViews.h"

#include "ui/ClockAnimation.h"
#include "ui/Controls.h"
#include "ui/Curves.h"
#include "ui/DialogShell.h"
#include "ui/Navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include <QScrollArea>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <QtMath>
#include <memory>

#include <cmath>
#include <functional>
#include <vector>

namespace kivo {

namespace {

const QColor kCard(0x12, 0x18, 0x27);
const QColor kDimText(255, 255, 255, 179); // white at 70 %

// Gives the #AARRGGBB form so a colour's alpha survives into a style sheet rule; kDimText becomes
// "#b3ffffff".
QString qss(const QColor& c) {
    return c.name(QColor::HexArgb);
}

// A dark rounded card the dialogs of the updater are drawn on, in either theme.
class DialogCard : public QWidget {
public:
    explicit DialogCard(QWidget* parent = nullptr) : QWidget(parent) {
        // Keeps the area outside the rounded rectangle see-through, so only the card shape is
        // visible.
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 28), 1));
        p.setBrush(kCard);
        // The half-pixel inset centres the 1-pixel border on whole pixels, so it stays sharp and
        // inside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    }
};

QLabel* textLabel(const QString& text, int pixelSize, const QColor& color, QWidget* parent,
                  bool bold = false) {
    auto* label = new QLabel(text, parent);
    // Plain text, so any markup in the passed string is shown literally instead of rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    label->setFont(f);
    // The colour is set through the style sheet instead of the palette, with qss keeping its
    // alpha.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(qss(color)));
    return label;
}

QPushButton* textButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: #FA5F31; background: transparent; border: none; padding: 8px 10px;"
        " font-size: 14px; font-weight: 600; border-radius: 8px; }"
        "QPushButton:hover { background: rgba(249, 68, 58, 0.14); }"));
    return button;
}

QPushButton* filledButton(const QString& text, const char* name, bool downloadIcon,
                          QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setCursor(Qt::PointingHandCursor);
    if (downloadIcon) {
        // The icon is always drawn at device pixel ratio 2, whatever the screen's ratio.
        button->setIcon(QIcon(downloadGlyph(18, Qt::white, 2.0)));
        button->setIconSize(QSize(18, 18));
    }
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: #FFFFFF; background: #F9443A; border: none; padding: 9px 18px;"
        " font-size: 14px; font-weight: 600; border-radius: 10px; }"
        "QPushButton:hover { background: #FA5F31; }"));
    return button;
}

// A square transparent pixmap of `size` logical pixels drawn by `draw`, which gets the
// painter and the scale from a `unit`-pixel design.
QPixmap drawGlyph(int size, qreal dpr, double unit,
                  const std::function<void(QPainter&, double)>& draw) {
    // The backing pixmap holds size × dpr physical pixels and declares dpr, so it paints at size
    // logical pixels; size 36 at dpr 2 gives a 72 × 72 image.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The scale maps design units to pixels: signGlyph at 36 with a 24-unit grid gets s = 1.5, so
    // the triangle's apex at (12, 2.5) lands at (18, 3.75).
    draw(p, size / unit);
    return pixmap;
}

// A round "i" (information) or a triangle with "!" (warning), in one colour.
QPixmap signGlyph(bool warning, int size, const QColor& color) {
    return drawGlyph(size, 2.0, 24.0, [&](QPainter& p, double s) {
        p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (warning) {
            QPainterPath triangle;
            triangle.moveTo(12 * s, 2.5 * s);
            triangle.lineTo(22 * s, 20.5 * s);
            triangle.lineTo(2 * s, 20.5 * s);
            triangle.closeSubpath();
            p.drawPath(triangle);
            p.drawLine(QPointF(12 * s, 9 * s), QPointF(12 * s, 14 * s));
            // With a round cap and a pen 2s wide, drawPoint makes the dot under the stroke.
            p.drawPoint(QPointF(12 * s, 17.5 * s));
        } else {
            p.drawEllipse(QRectF(2 * s, 2 * s, 20 * s, 20 * s));
            p.drawLine(QPointF(12 * s, 11 * s), QPointF(12 * s, 17 * s));
            p.drawPoint(QPointF(12 * s, 7.5 * s));
        }
    });
}

const QColor kWarning(0xF5, 0x9E, 0x0B);

// The alert dialog of the offer and the required update: an icon above the title, the
// content scrolling when it is too high, the actions in a row at the right.
struct AlertParts {
    DialogCard* card;
    QVBoxLayout* content;
    QHBoxLayout* actions;
};

// Lays out a fixed 540-wide card: icon, title, a stretching scroll area and a right-aligned row of
// actions. The card owns every widget it returns. Content widgets must use the scroll body,
// parts.content->parentWidget(), as their parent.
AlertParts buildAlert(const QPixmap& icon, const QString& title) {
    auto* card = new DialogCard;
    card->setFixedWidth(540);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(0);
    auto* iconLabel = new QLabel(card);
    iconLabel->setPixmap(icon);
    column->addWidget(iconLabel, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* titleLabel = textLabel(title, 20, Qt::white, card, true);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    titleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleLabel);
    column->addSpacing(16);

    auto* scroll = new QScrollArea(card);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the scroll area and its inner viewport transparent so the card's colour shows behind
    // the content.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                         "{ background: transparent; }"));
    // The body has no parent until setWidget reparents it into the scroll area.
    auto* body = new QWidget;
    auto* content = new QVBoxLayout(body);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    scroll->setWidget(body);
    // Stretch 1 lets the scroll area take whatever vertical space the card has left.
    column->addWidget(scroll, 1);
    column->addSpacing(18);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    // The leading stretch pushes every button added later to the right end of the row.
    actions->addStretch(1);
    column->addLayout(actions);
    return {card, content, actions};
}

// Sizes the scroll area to its content, up to what fits in the window.
void fitAlert(const AlertParts& parts, Navigator* navigator) {
    // Finds the scroll area created in buildAlert, the only one on the card.
    auto* scroll = parts.card->findChild<QScrollArea*>();
    QWidget* body = scroll->widget();
    // 48 is the column's left and right margins (24 + 24), so the 540-wide card gives a 492-wide
    // body.
    const int width = parts.card->width() - 48;
    body->setFixedWidth(width);
    // Wrapped labels need their height for this width, not their one-line hint.
    QLayout* layout = body->layout();
    const int height =
        layout->hasHeightForWidth() ? layout->heightForWidth(width) : body->sizeHint().height();
    // The content may use the window's height less 300, but never less than 120: a 700-high
    // navigator allows 400 and a 380-high one allows 120. Taller content scrolls.
    const int room = std::max(120, navigator->height() - 300);
    scroll->setFixedHeight(std::min(height, room));
}

struct VersionLine {
    QString label;
    QString version;
};

// The body both version dialogs share: the lead, the current and the other version, a note.
void addVersionContent(const AlertParts& parts, const QString& lead, const char* leadName,
                       const VersionLine& mine, const VersionLine& other, const QString& note,
                       const QColor& noteColor) {
    // Parenting to the scroll body puts the labels inside the scrolling area.
    QWidget* body = parts.content->parentWidget();
    auto* leadLabel = textLabel(lead, 15, Qt::white, body);
    leadLabel->setObjectName(QString::fromLatin1(leadName));
    parts.content->addWidget(leadLabel);
    parts.content->addSpacing(16);
    // The current version gets the plain badge and the other version the highlighted one.
    parts.content->addWidget(new VersionRow(mine.label, mine.version, false, body));
    parts.content->addSpacing(8);
    parts.content->addWidget(new VersionRow(other.label, other.version, true, body));
    parts.content->addSpacing(16);
    parts.content->addWidget(textLabel(note, 13, noteColor, body));
}

// Finishes the route with `value` when `button` is pressed.
void answerWith(QPushButton* button, Route* route, int value) {
    // The route is the connection's context, so the connection ends when the route object is
    // destroyed.
    QObject::connect(button, &QPushButton::clicked, route,
                     [route, value] { route->complete(value); });
}

ModalOptions undismissible() {
    ModalOptions options;
    options.barrierDismissible = false;
    return options;
}

struct AlertAction {
    QPushButton* button;
    int value;
};

// Adds the actions, opens the alert (neither a tap outside nor Escape closes it) and
// answers with the value of the button pressed.
Route* openAlert(const AlertParts& parts, Navigator* navigator,
                 const std::vector<AlertAction>& actions) {
    for (const AlertAction& action : actions) {
        parts.actions->addWidget(action.button);
    }
    // Sizing happens before the modal opens, using the card's fixed 540 width, so it opens at its
    // final height.
    fitAlert(parts, navigator);
    // The route must exist before the buttons can be tied to it, which is why the buttons are
    // wired in a second loop.
    Route* route = navigator->openModal(parts.card, undismissible());
    for (const AlertAction& action : actions) {
        answerWith(action.button, route, action.value);
    }
    return route;
}

// A route that completed without a value gives None. Values 0, 1 and 2 are the ones the alerts
// assign to decline, install and download page. Any other integer also gives None.
UpdateChoice choiceOf(const RouteResult& result) {
    if (!result) {
        return UpdateChoice::None;
    }
    switch (result->toInt()) {
    case 0:
        return UpdateChoice::Decline;
    case 1:
        return UpdateChoice::Install;
    case 2:
        return UpdateChoice::DownloadPage;
    default:
        return UpdateChoice::None;
    }
}

Navigator* navigatorOf(QObject* context) {
    // Yields null when the context is null or is not a Navigator, and every caller checks for
    // that.
    return qobject_cast<Navigator*>(context);
}

// Closes its own route only, never "the top modal": a dialog opened above it stays.
class RouteProgressHandle final : public ProgressDialogHandle {
public:
    explicit RouteProgressHandle(Route* route) : m_route(route) {}
    ~RouteProgressHandle() override = default;
    void close() override {
        // The QPointer turns null once the route object is destroyed, so a late close does
        // nothing.
        if (m_route) {
            m_route->complete();
        }
    }

private:
    QPointer<Route> m_route;
};

std::unique_ptr<ProgressDialogHandle> openProgress(QObject* context, const QString& text,
                                                   const char* name) {
    Navigator* navigator = navigatorOf(context);
    if (!navigator) {
        // Without a navigator there is no card and no handle; the caller gets null.
        return nullptr;
    }
    auto* card = new DialogCard;
    card->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(24, 22, 28, 22);
    row->setSpacing(0);
    row->addWidget(new Spinner(card));
    row->addSpacing(16);
    auto* label = textLabel(text, 15, Qt::white, card);
    label->setObjectName(QStringLiteral("progressText"));
    // Kept on one line, so the card widens to the text instead of wrapping it.
    label->setWordWrap(false);
    row->addWidget(label);
    // The handle holds only the route; the navigator takes the card.
    return std::make_unique<RouteProgressHandle>(navigator->openModal(card, undismissible()));
}

} // namespace

// On an 18-unit grid, two 150° arcs start at 30° and 210° (Qt counts in sixteenths of a degree,
// counter-clockwise from three o'clock), leaving two 30° gaps. An arrowhead sits at each arc's
// start. At size 18 (s = 1) the box is (2.5, 2.5, 13, 13), the radius is 6.5 and the 30° tip is
// about (14.63, 5.75). The sine is subtracted because y grows downward.
QPixmap updateGlyph(int size, const QColor& color, qreal dpr) {
    return drawGlyph(size, dpr, 18.0, [&](QPainter& p, double s) {
        p.setPen(QPen(color, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QRectF box(2.5 * s, 2.5 * s, size - 5.0 * s, size - 5.0 * s);
        p.drawArc(box, 30 * 16, 150 * 16);
        p.drawArc(box, 210 * 16, 150 * 16);
        const QPointF c = box.center();
        const double r = box.width() / 2.0;
        for (const double angle : {30.0, 210.0}) {
            const double rad = qDegreesToRadians(angle);
            const QPointF tip(c.x() + r * std::cos(rad), c.y() - r * std::sin(rad));
            // The arc at 210° gets the mirrored arrowhead, so the two heads are point-symmetric
            // about the centre.
            const double side = angle < 100 ? 1.0 : -1.0;
            p.drawLine(tip, tip + QPointF(-3.2 * s * side, -0.6 * s * side));
            p.drawLine(tip, tip + QPointF(0.4 * s * side, -3.4 * s * side));
        }
    });
}

// The arrow is a shaft down to y 11.5 with two strokes meeting at (9, 12), above a baseline at
// 15.5.
QPixmap downloadGlyph(int size, const QColor& color, qreal dpr) {
    return drawGlyph(size, dpr, 18.0, [&](QPainter& p, double s) {
        p.setPen(QPen(color, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(9 * s, 2.5 * s), QPointF(9 * s, 11.5 * s));
        p.drawLine(QPointF(5 * s, 8 * s), QPointF(9 * s, 12 * s));
        p.drawLine(QPointF(13 * s, 8 * s), QPointF(9 * s, 12 * s));
        p.drawLine(QPointF(3 * s, 15.5 * s), QPointF(15 * s, 15.5 * s));
    });
}

// --- Spinner ---

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    // Fixed at 28 × 28, which matches the header's size hint.
    setFixedSize(28, 28);
    // A 16 ms timer, about 60 ticks a second. Its id is not kept, so it runs for the widget's
    // whole life.
    startTimer(16);
}

void Spinner::timerEvent(QTimerEvent*) {
    // 8° per tick makes a full turn in 45 ticks, about 720 ms.
    m_angle = (m_angle + 8) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colors::accent, 2, Qt::SolidLine, Qt::RoundCap));
    // A negative start angle makes the turning clockwise. The 270° arc leaves a 90° gap. The
    // 1-pixel inset keeps the 2-pixel stroke inside the widget.
    p.drawArc(QRectF(1, 1, 26, 26), -m_angle * 16, 270 * 16);
}

// --- VersionRow ---

VersionRow::VersionRow(QString label, QString version, bool highlighted, QWidget* parent)
    : QWidget(parent), m_highlighted(highlighted) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Stretch 1 pushes the badge to the row's right end.
    m_label = textLabel(label, 14, kDimText, this);
    row->addWidget(m_label, 1);
    m_badge = new QLabel(version, this);
    m_badge->setObjectName(QStringLiteral("versionBadge"));
    m_badge->setTextFormat(Qt::PlainText);
    QFont f = m_badge->font();
    f.setPixelSize(14);
    f.setWeight(QFont::DemiBold);
    m_badge->setFont(f);
    // The badge colour becomes an rgba() rule with alpha to two decimals; an unhighlighted row
    // gives rgba(255, 255, 255, 0.12).
    m_badge->setStyleSheet(
        QStringLiteral("color: #FFFFFF; background: %1; border-radius: 8px; padding: 4px 10px;")
            .arg(QStringLiteral("rgba(%1, %2, %3, %4)")
                     .arg(badgeColor().red())
                     .arg(badgeColor().green())
                     .arg(badgeColor().blue())
                     .arg(badgeColor().alphaF(), 0, 'f', 2)));
    row->addWidget(m_badge);
}

QString VersionRow::label() const {
    return m_label->text();
}

QString VersionRow::version() const {
    return m_badge->text();
}

QColor VersionRow::badgeColor() const {
    // Computed on each call from m_highlighted alone.
    QColor c = m_highlighted ? colors::accent : QColor(Qt::white);
    c.setAlphaF(m_highlighted ? 0.35 : 0.12);
    return c;
}

// --- the dialogs ---

std::unique_ptr<ProgressDialogHandle> NavigatorUpdateDialogs::openCheckProgress(QObject* context) {
    // The object name tells the check progress card apart from the download one.
    return openProgress(context, QStringLiteral("Güncelleme kontrol ediliyor..."), "checkProgress");
}

std::unique_ptr<ProgressDialogHandle>
NavigatorUpdateDialogs::openDownloadProgress(QObject* context) {
    return openProgress(context, QStringLiteral("Kurulum dosyası indiriliyor..."),
                        "downloadProgress");
}

// Opens and returns at once; nothing waits for the dialog to close.
void NavigatorUpdateDialogs::showUpdateInfo(QObject* context, const QString& message) {
    Navigator* navigator = navigatorOf(context);
    if (!navigator) {
        return;
    }
    auto* card = new DialogCard;
    card->setObjectName(QStringLiteral("updateInfo"));
    card->setMaximumWidth(kInfoMaxWidth);
    // The width is kept between 420 (or the maximum, if that is smaller) and 760.
    card->setMinimumWidth(std::min(420, kInfoMaxWidth));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 18);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    auto* icon = new QLabel(card);
    icon->setPixmap(signGlyph(false, 24, colors::accent));
    head->addWidget(icon);
    head->addWidget(textLabel(QStringLiteral("Güncelleme"), 18, Qt::white, card, true), 1);
    column->addLayout(head);
    auto* text = textLabel(message, 14, kDimText, card);
    text->setObjectName(QStringLiteral("infoMessage"));
    // 760 less the 48 of horizontal margins, so the message wraps within the card.
    text->setMaximumWidth(kInfoMaxWidth - 48);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* ok = filledButton(QStringLiteral("Tamam"), "infoOk", false, card);
    buttons->addWidget(ok);
    column->addLayout(buttons);
    // Gives the card its size hint before the shell measures it.
    card->adjustSize();

    // Fades in and grows from 0.96 over 260 ms, ease-out-cubic in, ease-in-cubic out. Every
    // way of closing it ("Tamam", a tap outside, Escape) runs the closing animation, with the
    // barrier fading along, and only then ends the route.
    DialogShellOptions options;
    options.style.scaleFrom = 0.96;
    options.style.curvedFade = true;
    options.style.opening = curves::easeOutCubic();
    options.style.closing = curves::easeInCubic();
    options.duration = std::chrono::milliseconds(kInfoTransitionMs);
    options.barrierColor = QColor(0, 0, 0, 140); // black at 55 %
    options.barrierLabel = QStringLiteral("UpdateInfo");
    options.animatedDismiss = true;
    openDialogShell(navigator, card, options);
    // The card is the connection's context, so the click handler goes away with the card.
    QObject::connect(ok, &QPushButton::clicked, card,
                     [card] { closeDialogShell(card, QVariant()); });
}

QCoro::Task<UpdateChoice> NavigatorUpdateDialogs::offerUpdate(QObject* context, QString current,
                                                              QString latest, bool silent) {
    // Held as a QPointer, so it reads null if the navigator is destroyed.
    QPointer<Navigator> navigator = navigatorOf(context);
    if (!navigator) {
        co_return UpdateChoice::None;
    }
    AlertParts parts =
        buildAlert(updateGlyph(36, colors::accent, 2.0), QStringLiteral("Yeni sürüm var"));
    parts.card->setObjectName(QStringLiteral("updateOffer"));
    // silent only chooses which of the two lead sentences is shown.
    addVersionContent(
        parts,
        silent ? QStringLiteral("Yeni bir sürüm yayınlandı. Şimdi güncellemek ister misiniz?")
               : QStringLiteral("Daha yeni bir Kivo sürümü mevcut. Güncellemek ister misiniz?"),
        "offerLead", {QStringLiteral("Şu anki sürümünüz"), QStringLiteral("v") + current},
        {QStringLiteral("Yeni sürüm"), QStringLiteral("v") + latest},
        QStringLiteral("Güncelle derseniz kurulum dosyası indirilir, kurulum başlar ve uygulama "
                       "kapanır. Hayır derseniz şimdilik bu sürümü atlamış olursunuz; otomatik "
                       "kontrollerde bir süre yeniden sorulmaz."),
        kDimText);
    QPushButton* no = textButton(QStringLiteral("Hayır"), "offerDecline", parts.card);
    QPushButton* page =
        textButton(QStringLiteral("Sadece indirme sayfası"), "offerPageOnly", parts.card);
    QPushButton* yes =
        filledButton(QStringLiteral("Evet, güncelle"), "offerInstall", true, parts.card);
    // Buttons appear left to right in the order given: decline 0, download page 2, install 1.
    Route* route = openAlert(parts, navigator, {{no, 0}, {page, 2}, {yes, 1}});
    // Suspends until the route completes; a route completed without a value yields None.
    const RouteResult result = co_await route->result();
    co_return choiceOf(result);
}

QCoro::Task<UpdateChoice> NavigatorUpdateDialogs::requiredUpdate(QObject* context, QString current,
                                                                 QString required) {
    QPointer<Navigator> navigator = navigatorOf(context);
    if (!navigator) {
        co_return UpdateChoice::None;
    }
    AlertParts parts =
        buildAlert(signGlyph(true, 36, kWarning), QStringLiteral("Zorunlu güncelleme"));
    parts.card->setObjectName(QStringLiteral("requiredUpdate"));
    addVersionContent(parts,
                      QStringLiteral("Yönetici hesabınız için en az v") + required +
                          QStringLiteral(" sürümü zorunludur. Güncellemeden uygulamayı "
                                         "kullanmaya devam edemezsiniz."),
                      "requiredLead", {QStringLiteral("Cihazınız"), QStringLiteral("v") + current},
                      {QStringLiteral("Gerekli"), QStringLiteral("v") + required},
                      QStringLiteral("Güncelle derseniz kurulum indirilir ve başlatılır; "
                                     "uygulama kapanır."),
                      QColor(255, 255, 255, 140));
    QPushButton* page =
        textButton(QStringLiteral("İndirme sayfasını aç"), "requiredPage", parts.card);
    QPushButton* install =
        filledButton(QStringLiteral("Güncelle ve kur"), "requiredInstall", true, parts.card);
    // No decline button, and the alert cannot be dismissed by a tap outside or by Escape, so only
    // the page (2) and install (1) values come from the buttons.
    Route* route = openAlert(parts, navigator, {{page, 2}, {install, 1}});
    const RouteResult result = co_await route->result();
    co_return choiceOf(result);
}

QCoro::Task<bool> NavigatorUpdateDialogs::missingInstaller(QObject* context, QString current,
                                                           QString required) {
    QPointer<Navigator> navigator = navigatorOf(context);
    if (!navigator) {
        co_return false;
    }
    AlertParts parts =
        buildAlert(signGlyph(true, 36, kWarning), QStringLiteral("Zorunlu güncelleme"));
    parts.card->setObjectName(QStringLiteral("missingInstaller"));
    // The lead and the current version go into one wrapped label in the scroll body instead of
    // version rows.
    auto* text = textLabel(
        QStringLiteral("Yönetici en az ") + required +
            QStringLiteral(" sürümünü zorunlu kıldı; ancak Windows kurulum adresi sunucuda kapalı "
                           "veya tanımlı değil. Panelde İndirme → Windows ayarını kontrol edin.") +
            QStringLiteral("\n\nSiz: v") + current,
        15, Qt::white, parts.content->parentWidget());
    text->setObjectName(QStringLiteral("missingText"));
    parts.content->addWidget(text);
    QPushButton* close =
        filledButton(QStringLiteral("Uygulamayı kapat"), "missingClose", false, parts.card);
    Route* route = openAlert(parts, navigator, {{close, 1}});
    const RouteResult result = co_await route->result();
    // True as soon as the route carries any value, which the single button always supplies; false
    // without a navigator or a value.
    co_return result.has_value();
}

} // namespace kivo
