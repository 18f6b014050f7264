/*
 * Frames a content widget with a custom title bar (logo, title, update button and minimize,
 * maximize and close buttons), a footer holding legal links and the build version, a shadow strip
 * below the title bar, and eight resize handles laid over the edges. The frame tracks its
 * top-level window's maximized and full-screen state. It reads these from its own state events
 * when it is itself the window, and otherwise through event filters on every ancestor. rebuild()
 * then updates the maximize glyph, the footer's and handles' visibility and the overlay geometry,
 * and placeOverlays() runs again on every resize. Dragging the title area or a handle first asks
 * the platform for a system move or resize and otherwise moves or resizes the window from pointer
 * deltas. Footer links come from a LegalDocumentsState fetched during construction and open the
 * documents as dismissible modals on the content's navigator.
 */
#include "ui/WindowFrame.h"

#include "ui/FlowLayout.h"

#include "core/Async.h"
#include "core/BuildConfig.h"
#include "ui/FooterVisibility.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"
#include "ui/UiResources.h"
#include "ui/UpdateDialogViews.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <QWindowStateChangeEvent>

// Log messages from the frame go to this category.
Q_LOGGING_CATEGORY(lcFrame, "kivo.ui.frame")

namespace kivo {

namespace {

// The pointer must travel 3 pixels (Manhattan distance) before a press turns into a drag, so
// clicks and double-clicks never move the window.
constexpr int kMoveThreshold = 3;

// The title bar's background: a red vertical gradient with a light bottom line.
class TitleBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0xC9, 0x34, 0x34));
        gradient.setColorAt(0.45, QColor(0x9E, 0x21, 0x21));
        gradient.setColorAt(1, QColor(0x6F, 0x17, 0x17));
        p.fillRect(rect(), gradient);
        // A 1-pixel line along the bottom row, white at about 22 %.
        p.fillRect(QRect(0, height() - 1, width(), 1), QColor(255, 255, 255, 56));
    }
};

// The title bar's shadow over the top of the content (black at 35 %, 1 px down, blur 3).
class TitleShadow : public QWidget {
public:
    explicit TitleShadow(QWidget* parent) : QWidget(parent) {
        // The strip lies over the content's top edge, so it must let clicks through to the widgets
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient gradient(0, 0, 0, height());
        // Fades from black at 35 % to transparent over the strip's height, which placeOverlays
        // sets to 4 pixels.
        gradient.setColorAt(0, QColor(0, 0, 0, 89));
        gradient.setColorAt(1, QColor(0, 0, 0, 0));
        p.fillRect(rect(), gradient);
    }
};

// "Guncelle": 92 x 32, a white update icon and label, a light hover.
class UpdateButton : public QAbstractButton {
public:
    explicit UpdateButton(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("updateButton"));
        setText(QStringLiteral("Guncelle"));
        setFixedSize(92, 32);
        setCursor(Qt::PointingHandCursor);
        // Hover tracking makes the button get the enter and leave events that repaint it.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            // White at about 12 % behind the icon and label while the pointer is over the button.
            p.fillRect(rect(), QColor(255, 255, 255, 31));
        }
        QFont f = font();
        f.setPixelSize(11);
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        const int textWidth = QFontMetrics(f).horizontalAdvance(text());
        // The icon (18), a 4-pixel gap and the text are centred as one group. With 50 pixels of
        // text, total is 72 and x = (92 − 72) / 2 = 10, and the text starts at x + 22.
        const int total = 18 + 4 + textWidth;
        const int x = (width() - total) / 2;
        // Drawn each paint at the widget's current device pixel ratio, so it stays sharp when the
        // window changes screen.
        p.drawPixmap(x, (height() - 18) / 2, updateGlyph(18, Qt::white, devicePixelRatioF()));
        p.setPen(Qt::white);
        p.drawText(QRect(x + 22, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
    void enterEvent(QEnterEvent* event) override {
        // Paint reads underMouse(), so crossing the border has to trigger a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

// A footer link: its label underlined in the theme's bar foreground.
class FooterLink : public QAbstractButton {
public:
    FooterLink(const QString& label, QWidget* parent) : QAbstractButton(parent) {
        setText(label);
        setCursor(Qt::PointingHandCursor);
        QFont f = font();
        f.setPixelSize(12);
        f.setUnderline(true);
        setFont(f);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // The text's advance plus 8 wide and the font height plus 6 high.
        return {fm.horizontalAdvance(text()) + 8, fm.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The theme colour is read on every paint, so a theme switch shows at the next repaint.
        QColor color = ThemeState::instance().colors().barForeground;
        if (!underMouse()) {
            // Dimmed to 78 % unless the pointer is over the link.
            color.setAlphaF(0.78);
        }
        p.setPen(color);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The footer's background: the theme's bar colour with a line on top.
class FooterBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Read at paint time, so the bar follows the current theme.
        const ThemeColors theme = ThemeState::instance().colors();
        p.fillRect(rect(), theme.barBackground);
        p.fillRect(QRect(0, 0, width(), 1), theme.line);
    }
};

// The footer's version text in the theme's bar foreground.
class FooterText : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ThemeState::instance().colors().barForeground);
        p.setFont(font());
        // Paints the text itself instead of QLabel's painting, so the theme's bar foreground
        // applies; the label's alignment is kept.
        p.drawText(contentsRect(), int(alignment()), text());
    }
};

QIcon closeGlyphIcon(const QColor& color) {
    // A 20 × 20 logical cross rendered at device pixel ratio 2, from (5, 5) to (15, 15).
    QPixmap pixmap(QSize(20, 20) * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5, 5), QPointF(15, 15));
    p.drawLine(QPointF(15, 5), QPointF(5, 15));
    return QIcon(pixmap);
}

// A top-left or bottom-right corner gets the falling diagonal, the other corners the rising one. A
// plain edge gets horizontal for left and right and vertical otherwise.
Qt::CursorShape cursorFor(Qt::Edges edges) {
    const bool left = edges & Qt::LeftEdge;
    const bool right = edges & Qt::RightEdge;
    const bool top = edges & Qt::TopEdge;
    const bool bottom = edges & Qt::BottomEdge;
    if ((top && left) || (bottom && right)) {
        return Qt::SizeFDiagCursor;
    }
    if ((top && right) || (bottom && left)) {
        return Qt::SizeBDiagCursor;
    }
    return (left || right) ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}

// Index i pairs an edge set with rects[i] in placeOverlays: the three top pieces, the left and
// right sides, then the three bottom pieces.
const std::array<Qt::Edges, 8> kHandleEdges{
    Qt::TopEdge | Qt::LeftEdge, Qt::Edges(Qt::TopEdge),        Qt::TopEdge | Qt::RightEdge,
    Qt::Edges(Qt::LeftEdge),    Qt::Edges(Qt::RightEdge),      Qt::BottomEdge | Qt::LeftEdge,
    Qt::Edges(Qt::BottomEdge),  Qt::BottomEdge | Qt::RightEdge};

} // namespace

QCoro::Task<> openExternalLink(std::optional<QString> url) {
    // A missing or blank address does nothing.
    const QString text = url.value_or(QString()).trimmed();
    if (text.isEmpty()) {
        co_return;
    }
    // Strict parsing rejects malformed addresses instead of repairing them.
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid()) {
        co_return;
    }
    // The address comes from the server: other schemes would start local programs.
    if (!isWebUrl(text)) {
        // Only the scheme is logged, not the whole address.
        qCInfo(lcFrame).noquote() << "[WindowFrame] link not opened, not a web address:"
                                  << parsed.scheme();
        co_return;
    }
    QDesktopServices::openUrl(parsed);
}

// --- TitleDragArea ---

TitleDragArea::TitleDragArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("titleDragArea"));
}

// A left press records where the pointer and the window were; the other buttons fall through to
// QWidget.
void TitleDragArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // A set m_pressGlobal means a press is being tracked; move events are ignored while it is
    // empty.
    m_pressGlobal = event->globalPosition().toPoint();
    m_windowAtPress = window()->pos();
    m_moving = false;
    m_following = false;
    event->accept();
}

void TitleDragArea::mouseMoveEvent(QMouseEvent* event) {
    if (!m_pressGlobal || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    const QPoint delta = event->globalPosition().toPoint() - *m_pressGlobal;
    // A delta of (2, 1) has length 3 and starts the drag; (1, 1) has length 2 and is ignored.
    if (!m_moving && delta.manhattanLength() < kMoveThreshold) {
        return;
    }
    if (!m_moving) {
        m_moving = true;
        QWindow* handle = window()->windowHandle();
        // Without a window manager that moves windows for us, follow the pointer.
        m_following = !(handle && handle->startSystemMove());
        if (!m_following) {
            // Counts the drags handed over to the platform.
            ++m_systemMoves;
            m_pressGlobal.reset();
            return;
        }
    }
    if (m_following) {
        // The position is always computed from the window's position at the press plus the total
        // delta, so rounding does not add up over many moves.
        window()->move(m_windowAtPress + delta);
    }
}

void TitleDragArea::mouseReleaseEvent(QMouseEvent* event) {
    // Ends any tracking, whichever way the drag was done.
    m_pressGlobal.reset();
    m_moving = false;
    m_following = false;
    QWidget::mouseReleaseEvent(event);
}

void TitleDragArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Clearing the press keeps the second click's movement from dragging the window before the
        // double click is handled.
        m_pressGlobal.reset();
        Q_EMIT doubleClicked();
        event->accept();
    }
}

// --- ResizeHandle ---

ResizeHandle::ResizeHandle(Qt::Edges edges, QWidget* parent) : QWidget(parent), m_edges(edges) {
    setCursor(cursorFor(edges));
    setObjectName(QStringLiteral("resizeHandle"));
}

// Non-left presses are ignored. A system resize is tried first, and only when it fails does the
// handle track the pointer itself.
void ResizeHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    event->accept();
    QWindow* handle = window()->windowHandle();
    if (handle && handle->startSystemResize(m_edges)) {
        ++m_systemResizes;
        return;
    }
    m_following = true;
    m_pressGlobal = event->globalPosition().toPoint();
    // The manual resize measures every move from this geometry and this press point.
    m_geometryAtPress = window()->geometry();
}

void ResizeHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!m_following || !m_pressGlobal) {
        return;
    }
    // Take a left drag on a 400-wide window at x 100, so right() = 499, with a minimum width of
    // 200. With d.x = 250 the left edge would go to 350, but it is capped at 499 + 1 − 200 = 300,
    // which leaves exactly 200 pixels.
    const QPoint d = event->globalPosition().toPoint() - *m_pressGlobal;
    const QSize minimum = window()->minimumSize();
    QRect r = m_geometryAtPress;
    // The edge opposite the one dragged stays where it is.
    if (m_edges & Qt::LeftEdge) {
        r.setLeft(std::min(r.left() + d.x(), r.right() + 1 - minimum.width()));
    }
    if (m_edges & Qt::RightEdge) {
        r.setRight(std::max(r.right() + d.x(), r.left() - 1 + minimum.width()));
    }
    if (m_edges & Qt::TopEdge) {
        r.setTop(std::min(r.top() + d.y(), r.bottom() + 1 - minimum.height()));
    }
    if (m_edges & Qt::BottomEdge) {
        r.setBottom(std::max(r.bottom() + d.y(), r.top() - 1 + minimum.height()));
    }
    // The edges not being dragged keep their values from m_geometryAtPress.
    window()->setGeometry(r);
}

void ResizeHandle::mouseReleaseEvent(QMouseEvent*) {
    // Release ends the manual resize; a system resize was never tracked here.
    m_following = false;
    m_pressGlobal.reset();
}

// --- CaptionButton ---

CaptionButton::CaptionButton(Glyph glyph, QWidget* parent) : QAbstractButton(parent) {
    // NoFocus keeps a click on a caption button from taking keyboard focus away from the content.
    setFixedSize(46, 32);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setGlyph(glyph);
}

// The object name, tooltip and accessible name all follow the glyph, so swapping Maximize and
// Restore in rebuild renames the same button.
void CaptionButton::setGlyph(Glyph glyph) {
    m_glyph = glyph;
    switch (glyph) {
    case Glyph::Minimize:
        setObjectName(QStringLiteral("minimizeButton"));
        setToolTip(QStringLiteral("Simge durumuna küçült"));
        break;
    case Glyph::Maximize:
        setObjectName(QStringLiteral("maximizeButton"));
        setToolTip(QStringLiteral("Ekranı kapla"));
        break;
    case Glyph::Restore:
        setObjectName(QStringLiteral("restoreButton"));
        setToolTip(QStringLiteral("Önceki boyuta getir"));
        break;
    case Glyph::Close:
        setObjectName(QStringLiteral("closeButton"));
        setToolTip(QStringLiteral("Kapat"));
        break;
    }
    setAccessibleName(toolTip());
    update();
}

void CaptionButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CaptionButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // On hover or press, close turns red (lighter while pressed) and the other buttons get white
    // at about 10 %, or 20 % while pressed.
    if (m_hover || isDown()) {
        if (m_glyph == Glyph::Close) {
            p.fillRect(rect(), isDown() ? QColor(0xF1, 0x70, 0x7A) : QColor(0xE8, 0x11, 0x23));
        } else {
            p.fillRect(rect(), QColor(255, 255, 255, isDown() ? 51 : 26));
        }
    }
    // Only the close cross has diagonals; the other glyphs are axis-aligned lines that stay
    // sharper without antialiasing.
    p.setRenderHint(QPainter::Antialiasing, m_glyph == Glyph::Close);
    p.setPen(QPen(Qt::white, 1));
    const QPointF c(width() / 2.0, height() / 2.0);
    switch (m_glyph) {
    case Glyph::Minimize:
        // The half-pixel offset centres the 1-pixel line on a pixel row.
        p.drawLine(QPointF(c.x() - 5, c.y() + 0.5), QPointF(c.x() + 5, c.y() + 0.5));
        break;
    case Glyph::Maximize:
        p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
        break;
    case Glyph::Restore:
        // A front 8 × 8 square, plus the top and right edges of the square behind it.
        p.drawRect(QRectF(c.x() - 5, c.y() - 3, 8, 8));
        p.drawLine(QPointF(c.x() - 3, c.y() - 5), QPointF(c.x() + 5, c.y() - 5));
        p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 3));
        break;
    case Glyph::Close:
        p.drawLine(QPointF(c.x() - 5, c.y() - 5), QPointF(c.x() + 5, c.y() + 5));
        p.drawLine(QPointF(c.x() + 5, c.y() - 5), QPointF(c.x() - 5, c.y() + 5));
        break;
    }
}

// --- LegalTextView ---

LegalTextView::LegalTextView(const QString& html, QWidget* parent) : QTextBrowser(parent) {
    setObjectName(QStringLiteral("legalText"));
    // The browser itself follows no links; clicks arrive only through anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    // Set before setHtml, so the rules apply to the HTML loaded next.
    document()->setDefaultStyleSheet(
        QStringLiteral("h1 { font-size: 22px; font-weight: bold; margin-bottom: 10px; }"
                       "h2 { font-size: 18px; font-weight: bold; margin-bottom: 8px; }"
                       "h3 { font-size: 15px; font-weight: bold; margin-bottom: 6px; }"
                       "p, li, ul, ol { margin-bottom: 8px; }"
                       "a { text-decoration: underline; }"
                       "code { font-family: monospace; }"
                       "blockquote { margin-left: 18px; }"));
    setHtml(html);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& link) {
        // Each click starts its own task that copies the address and sends it through
        // openExternalLink's checks.
        startTask([text = link.toString()]() -> QCoro::Task<> {
            co_await openExternalLink(std::optional<QString>(text));
        });
    });
}

QVariant LegalTextView::loadResource(int, const QUrl&) {
    // The text comes from the server: it may not make us read local files or the network.
    return {};
}

void LegalTextView::paintEvent(QPaintEvent* event) {
    // The base class paints the text first, and the quote bars are drawn over it.
    QTextBrowser::paintEvent(event);
    QPainter p(viewport());
    QColor bar = palette().color(QPalette::Highlight);
    // Block rectangles are in document coordinates, so the scroll position is subtracted to place
    // them in the viewport.
    const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        if (format.intProperty(QTextFormat::BlockQuoteLevel) <= 0) {
            continue;
        }
        const QRectF box = layout->blockBoundingRect(block).translated(offset);
        // The bar sits 10 pixels left of the block's left margin, never closer than 2 to the
        // block's edge; an 18-pixel quote margin puts it at 8.
        const double x = box.left() + std::max(2.0, format.leftMargin() - 10.0);
        p.fillRect(QRectF(x, box.top(), 3, box.height()), bar);
    }
}

// --- LegalDocumentDialog ---

LegalDocumentDialog::LegalDocumentDialog(const LegalDocument& document, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("legalDialog"));
    // The card is painted by paintEvent, not by style sheet backgrounds.
    setAttribute(Qt::WA_StyledBackground, false);
    setMaximumSize(kMaxWidth, kMaxHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 16, 14, 18);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    m_title = new QLabel(document.title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    row->addWidget(m_title, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("legalClose"));
    close->setToolTip(QStringLiteral("Kapat"));
    close->setAutoRaise(true);
    close->setIconSize(QSize(20, 20));
    close->setCursor(Qt::PointingHandCursor);
    // The dialog does not close itself: it emits closeRequested, and showLegalDocument completes
    // the route on that signal.
    connect(close, &QToolButton::clicked, this, &LegalDocumentDialog::closeRequested);
    m_close = close;
    row->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(row);
    m_view = new LegalTextView(document.html, this);
    column->addWidget(m_view, 1);
    // The close icon is redrawn in the target theme's text colour on each theme switch, with the
    // button as the context.
    onThemeSwitch(
        close, [close] { close->setIcon(closeGlyphIcon(ThemeState::instance().target().text)); });
}

QString LegalDocumentDialog::title() const {
    return m_title->text();
}

void LegalDocumentDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Read at paint time, so the card follows the current theme.
    const ThemeColors theme = ThemeState::instance().colors();
    p.setPen(QPen(theme.line, 1));
    p.setBrush(theme.card);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// --- WindowFrame ---

WindowFrame::WindowFrame(QWidget* child, std::function<void()> onUpdatePressed, QWidget* parent)
    : QWidget(parent), m_child(child), m_footerVisible(isFooterVisible()),
      m_legal(new LegalDocumentsState(this)) {
    setObjectName(QStringLiteral("windowFrame"));
    // Resources are initialised before the logo is loaded from them below.
    initUiResources();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_titleBar = new TitleBar(this);
    m_titleBar->setObjectName(QStringLiteral("titleBar"));
    m_titleBar->setFixedHeight(kTitleBarHeight);
    auto* bar = new QHBoxLayout(m_titleBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);

    m_dragArea = new TitleDragArea(m_titleBar);
    auto* dragRow = new QHBoxLayout(m_dragArea);
    dragRow->setContentsMargins(6, 0, 0, 0);
    dragRow->setSpacing(6);
    auto* logo = new QLabel(m_dragArea);
    logo->setObjectName(QStringLiteral("titleLogo"));
    const QPixmap logoImage(QStringLiteral(":/assets/images/logo.png"));
    const qreal dpr = devicePixelRatioF();
    QPixmap scaled =
        logoImage.scaled(QSize(32, 32) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    logo->setPixmap(scaled);
    logo->setFixedSize(32, 32);
    // Presses on the logo and the title pass through to the drag area underneath.
    logo->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = new QLabel(QStringLiteral("Kivo Desktop"), m_dragArea);
    title->setObjectName(QStringLiteral("titleText"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #FFFFFF;"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    dragRow->addWidget(logo);
    dragRow->addWidget(title);
    dragRow->addStretch(1);
    bar->addWidget(m_dragArea, 1);

    m_updateButton = new UpdateButton(m_titleBar);
    connect(m_updateButton, &QAbstractButton::clicked, this,
            [onUpdatePressed = std::move(onUpdatePressed)] {
                if (onUpdatePressed) {
                    onUpdatePressed();
                }
            });
    bar->addWidget(m_updateButton);
    m_minimize = new CaptionButton(CaptionButton::Glyph::Minimize, m_titleBar);
    m_maximize = new CaptionButton(CaptionButton::Glyph::Maximize, m_titleBar);
    m_close = new CaptionButton(CaptionButton::Glyph::Close, m_titleBar);
    bar->addWidget(m_minimize);
    bar->addWidget(m_maximize);
    bar->addWidget(m_close);
    column->addWidget(m_titleBar);

    connect(m_dragArea, &TitleDragArea::doubleClicked, this, [this] {
        // The window events then update isMaximized, as for the caption button.
        if (m_isMaximized) {
            window()->showNormal();
        } else {
            window()->showMaximized();
        }
    });
    connect(m_minimize, &QAbstractButton::clicked, this, [this] {
        // The QPointer turns the task into a no-op if the frame is destroyed before it runs.
        startTask([self = QPointer<WindowFrame>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->toggleMinimize();
            }
        });
    });
    connect(m_maximize, &QAbstractButton::clicked, this, [this] {
        if (m_isMaximized) {
            window()->showNormal();
        } else {
            window()->showMaximized();
        }
    });
    // Closes whatever window is hosting the frame, not just the frame.
    connect(m_close, &QAbstractButton::clicked, this, [this] { window()->close(); });

    // The child is reparented into the frame and takes all spare height.
    child->setParent(this);
    column->addWidget(child, 1);

    m_footer = new FooterBar(this);
    m_footer->setObjectName(QStringLiteral("footer"));
    auto* footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(16, 7, 16, 7);
    auto* content = new QWidget(m_footer);
    content->setMaximumWidth(kFooterMaxWidth);
    auto* contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    contentRow->setSpacing(12);
    m_linkBox = new QWidget(content);
    auto* flow = new FlowLayout(m_linkBox, 10, 2);
    // The flow layout is installed on m_linkBox, and rebuildFooterLinks reaches it later through
    // m_linkBox->layout().
    Q_UNUSED(flow);
    QSizePolicy linkPolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Height-for-width lets the links wrap onto more rows when the footer is narrow.
    linkPolicy.setHeightForWidth(true);
    m_linkBox->setSizePolicy(linkPolicy);
    contentRow->addWidget(m_linkBox, 1);
    m_version = new FooterText(QStringLiteral("v") + QString::fromUtf8(build::version), content);
    m_version->setObjectName(QStringLiteral("footerVersion"));
    m_version->setTextFormat(Qt::PlainText);
    QFont versionFont = m_version->font();
    versionFont.setPixelSize(12);
    m_version->setFont(versionFont);
    contentRow->addWidget(m_version, 0, Qt::AlignVCenter);
    footerRow->addWidget(content, 1);
    column->addWidget(m_footer);

    // The shadow and the handles stay outside the layout; placeOverlays sets their geometry.
    m_shadow = new TitleShadow(this);
    for (std::size_t i = 0; i < kHandleEdges.size(); ++i) {
        m_handles[i] = new ResizeHandle(kHandleEdges[i], this);
    }

    // In this order: the footer switch, the window's events, the window's state, the
    // server's legal texts.
    connect(&footerVisibility(), &FooterVisibility::changed, this, [this](bool visible) {
        m_footerVisible = visible;
        rebuild();
    });
    // Installs the ancestor filters and schedules a first read of the window state.
    followWindow();
    connect(m_legal, &LegalDocumentsState::documentsChanged, this,
            &WindowFrame::rebuildFooterLinks);
    rebuildFooterLinks();
    // The fetch runs in the background and gets the state as a QPointer, so it is guarded against
    // the frame's destruction.
    startTask([legal = QPointer<LegalDocumentsState>(m_legal)]() -> QCoro::Task<> {
        co_await fetchLegalDocuments(legal);
    });
    // Gives the glyph, the visibility and the overlay geometry their first values.
    rebuild();
}

WindowFrame::~WindowFrame() {
    // Ancestors that are already destroyed show as null and are skipped; the rest stop sending
    // events to the frame.
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors)) {
        if (ancestor) {
            ancestor->removeEventFilter(this);
        }
    }
}

Navigator* WindowFrame::contentNavigator() const {
    // The navigator is the child itself or, failing that, the first Navigator found among its
    // descendants.
    if (auto* navigator = qobject_cast<Navigator*>(m_child)) {
        return navigator;
    }
    return m_child->findChild<Navigator*>();
}

void WindowFrame::showLegalDocument(const LegalDocument& document) {
    Navigator* navigator = contentNavigator();
    if (!navigator) {
        return;
    }
    // The dialog has no parent; openModal receives it.
    auto* dialog = new LegalDocumentDialog(document);
    ModalOptions options;
    // Unlike the update alerts, a tap outside closes this modal too.
    options.barrierDismissible = true;
    Route* route = navigator->openModal(dialog, options);
    // The route is the connection's context, so the connection ends with the route.
    connect(dialog, &LegalDocumentDialog::closeRequested, route, [route] { route->complete(); });
}

QCoro::Task<> WindowFrame::refreshWindowState() {
    QPointer<WindowFrame> self(this);
    const bool maximized = window()->isMaximized();
    const bool fullScreen = window()->isFullScreen();
    if (!self) {
        co_return;
    }
    // The read state replaces the flags outright, unlike onWindowStateChanged, which applies only
    // what changed.
    m_isMaximized = maximized;
    m_isFullScreen = fullScreen;
    rebuild();
}

QCoro::Task<> WindowFrame::toggleMinimize() {
    QWidget* w = window();
    // Pressing again while minimized restores the window instead.
    if (w->isMinimized()) {
        w->showNormal();
    } else {
        w->showMinimized();
    }
    co_return;
}

Qt::Edges WindowFrame::enabledResizeEdges() const {
    if (m_isMaximized || m_isFullScreen) {
        // A maximized or full-screen window cannot be resized; rebuild then hides every handle.
        return {};
    }
    return Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
}

QList<ResizeHandle*> WindowFrame::resizeHandles() const {
    return QList<ResizeHandle*>(m_handles.begin(), m_handles.end());
}

bool WindowFrame::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // A new parent can mean a new window, so the ancestors and the watched window are
        // recomputed.
        followWindow();
    } else if (event->type() == QEvent::WindowStateChange && !parentWidget()) {
        // The frame is a window of its own.
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        onWindowStateChanged(change->oldState(), windowState());
    }
    return QWidget::event(event);
}

void WindowFrame::followWindow() {
    // The frame is built before the view around it is placed in its window, so a move of
    // any ancestor may give it another window: each of them is watched for that.
    QList<QPointer<QWidget>> chain;
    // The chain runs from the direct parent up to the top-level window, which is the last entry.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        chain.append(w);
    }
    for (const QPointer<QWidget>& old : std::as_const(m_ancestors)) {
        // Filters come off ancestors that left the chain and go onto new ones, so no widget gets
        // the filter twice.
        if (old && !chain.contains(old)) {
            old->removeEventFilter(this);
        }
    }
    for (const QPointer<QWidget>& now : std::as_const(chain)) {
        if (!m_ancestors.contains(now)) {
            now->installEventFilter(this);
        }
    }
    m_ancestors = chain;
    // The window state is read again only when the hosting window really changed.
    if (window() == m_watchedWindow) {
        return;
    }
    m_watchedWindow = window();
    // Reading the state is deferred to a task, guarded by a QPointer.
    startTask([self = QPointer<WindowFrame>(this)]() -> QCoro::Task<> {
        if (self) {
            co_await self->refreshWindowState();
        }
    });
}

bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        // A reparent anywhere among the ancestors can move the frame to another window.
        followWindow();
    } else if (event->type() == QEvent::WindowStateChange && watched == m_watchedWindow) {
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        onWindowStateChanged(change->oldState(), m_watchedWindow->windowState());
    }
    // Events are never consumed here; they continue to the watched object.
    return QWidget::eventFilter(watched, event);
}

void WindowFrame::onWindowStateChanged(Qt::WindowStates was, Qt::WindowStates now) {
    // Qt's state changes stand for the events "maximize", "unmaximize",
    // "enter-full-screen" and "leave-full-screen".
    const bool maxBefore = was & Qt::WindowMaximized;
    const bool maxNow = now & Qt::WindowMaximized;
    const bool fullBefore = was & Qt::WindowFullScreen;
    const bool fullNow = now & Qt::WindowFullScreen;
    // Going from normal to maximized sets m_isMaximized and rebuilds. Minimizing alone changes
    // neither flag, so nothing is rebuilt.
    if (maxBefore != maxNow) {
        m_isMaximized = maxNow;
    }
    if (fullBefore != fullNow) {
        m_isFullScreen = fullNow;
    }
    if (maxBefore != maxNow || fullBefore != fullNow) {
        rebuild();
    }
}

void WindowFrame::rebuild() {
    // While maximized the middle button shows Restore, which sends the window back to normal.
    m_maximize->setGlyph(m_isMaximized ? CaptionButton::Glyph::Restore
                                       : CaptionButton::Glyph::Maximize);
    m_footer->setVisible(m_footerVisible);
    // Only whether any edge is allowed matters, so all handles show or hide together.
    const bool edges = enabledResizeEdges() != Qt::Edges();
    for (ResizeHandle* handle : m_handles) {
        handle->setVisible(edges);
    }
    placeOverlays();
}

void WindowFrame::rebuildFooterLinks() {
    for (QAbstractButton* link : std::as_const(m_links)) {
        // Deleting a widget also removes it from its layout.
        delete link;
    }
    m_links.clear();
    const LegalDocuments& documents = m_legal->documents();
    for (const QString& key :
         {QStringLiteral("privacy"), QStringLiteral("terms"), QStringLiteral("support")}) {
        auto* link = new FooterLink(documents.value(key).label, m_linkBox);
        link->setObjectName(QStringLiteral("footerLink_") + key);
        connect(link, &QAbstractButton::clicked, this,
                [this, key] { showLegalDocument(m_legal->documents().value(key)); });
        m_linkBox->layout()->addWidget(link);
        // A widget added to a parent that is already visible is not shown automatically.
        link->show();
        m_links.append(link);
    }
}

void WindowFrame::resizeEvent(QResizeEvent* event) {
    // The base handler runs first so width() and height() are current when the overlays are
    // placed.
    QWidget::resizeEvent(event);
    placeOverlays();
}

void WindowFrame::placeOverlays() {
    const int w = width();
    const int h = height();
    const int e = kResizeEdge;
    // A 4-pixel strip directly below the title bar, raised above the content.
    m_shadow->setGeometry(0, kTitleBarHeight, w, 4);
    m_shadow->raise();
    // Corners are e × e and the sides fill the space between them. At 800 × 600 with e = 6 the top
    // side is (6, 0, 788, 6) and the right side is (794, 6, 6, 588).
    const std::array<QRect, 8> rects{QRect(0, 0, e, e),
                                     QRect(e, 0, w - 2 * e, e),
                                     QRect(w - e, 0, e, e),
                                     QRect(0, e, e, h - 2 * e),
                                     QRect(w - e, e, e, h - 2 * e),
                                     QRect(0, h - e, e, e),
                                     QRect(e, h - e, w - 2 * e, e),
                                     QRect(w - e, h - e, e, e)};
    for (std::size_t i = 0; i < m_handles.size(); ++i) {
        m_handles[i]->setGeometry(rects[i]);
        // Raised so the handles stay above the content and the title bar widgets and receive the
        // presses along the edges.
        m_handles[i]->raise();
    }
}

} // namespace kivo
