/*
 * Shows a picker for one kind of capture source at a time, either screens or windows. Each source
 * appears as a tile in a grid, and the dialog ends its route with the chosen source or with none.
 * loadSources fetches the list from the capturer asynchronously and tags each fetch with a number,
 * so only the newest result is kept. After that, the capturer's added, removed and thumbnail
 * signals feed putSource and removeSource, while a timer asks the capturer to update its sources.
 * Every change ends in rebuild, which chooses the spinner, message or grid page and reuses
 * existing tiles by source id. stopListening sets m_closed, after which late fetch results and
 * capturer events are ignored.
 */
#include "remote/views/ShareSourcePicker.h"

#include "core/Async.h"
#include "core/Clock.h"
#include "ui/LineIcons.h"
#include "ui/Navigator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kivo {

namespace {

// Same colour as the #F9443A in the style sheets, so the painted parts and the styled parts share
// one accent.
const QColor kAccent(0xF9, 0x44, 0x3A);

// The accent spinner shown while a source list is fetched.
class Spinner : public QWidget {
public:
    // The angle runs from 0 to 360 every 1000 ms and loops forever (-1), and each new value
    // repaints. The animation is a member, so it goes away with the widget.
    explicit Spinner(QWidget* parent) : QWidget(parent) {
        m_animation.setStartValue(0.0);
        m_animation.setEndValue(360.0);
        m_animation.setDuration(1000);
        m_animation.setLoopCount(-1);
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& v) {
                             m_angle = v.toDouble();
                             update();
                         });
        m_animation.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A fixed 32×32 box centred in the widget, whatever size the stacked page gives it.
        const QRectF r(width() / 2.0 - 16, height() / 2.0 - 16, 32, 32);
        p.setPen(QPen(kAccent, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt arc angles are in sixteenths of a degree. Starting at -angle makes the arc travel
        // clockwise as the angle grows, and the 270° span leaves a quarter-circle gap. At angle 90
        // the start is -1440, which is -90°.
        p.drawArc(r, int(-m_angle * 16), 270 * 16);
    }

private:
    QVariantAnimation m_animation;
    double m_angle = 0;
};

// %1 to %3 are the text, background and border colours for the theme. The checked rule draws in
// the accent in both themes, so whichever chip matches the current kind stands out.
QString chipStyle(bool dark) {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid "
                          "%3; border-radius: 14px;"
                          " padding: 5px 14px; font-size: 13px; }"
                          "QPushButton:checked { color: #F9443A; background: rgba(249,68,58,0.20); "
                          "border-color: rgba(249,68,58,0.45); }")
        .arg(dark ? QStringLiteral("#C8C8C8") : QStringLiteral("#3A3A3A"),
             dark ? QStringLiteral("#1E1E1E") : QStringLiteral("#F2F2F2"),
             dark ? QStringLiteral("#333") : QStringLiteral("#D8D8D8"));
}

// The application's theme shows in the palette it hands every widget.
bool darkPalette(const QWidget* widget) {
    // Lightness runs from 0 to 255, so a window colour below the midpoint counts as dark.
    return widget->palette().color(QPalette::Window).lightness() < 128;
}

} // namespace

// ---- tile -------------------------------------------------------------------------------

ShareSourceTile::ShareSourceTile(rtc::CaptureSourcePtr source, bool selected, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_selected(selected),
      m_thumbnail(m_source->thumbnail()) {
    // The thumbnail is decoded once here. Empty or undecodable bytes leave a null image, and then
    // paintEvent draws the kind icon instead.
    m_thumbnailImage = QImage::fromData(m_thumbnail);
    setCursor(Qt::PointingHandCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the layout ask for square tiles, since heightForWidth returns the
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    followSource();
}

void ShareSourceTile::followSource() {
    setAccessibleName(m_source->name());
    // Old connections are dropped before new ones are made, so a tile that has moved to a new
    // record of its source stops following the old one. std::exchange leaves the list empty first.
    // The name is read again because the new record may carry a different name.
    for (const QMetaObject::Connection& c : std::exchange(m_sourceConnections, {})) {
        QObject::disconnect(c);
    }
    m_sourceConnections = {
        QObject::connect(m_source.get(), &rtc::CaptureSource::thumbnailChanged, this,
                         [this](const QByteArray& png) {
                             // The raw bytes and the decoded image are kept in step, so
                             // thumbnail() always matches what is painted.
                             m_thumbnail = png;
                             m_thumbnailImage = QImage::fromData(png);
                             update();
                         }),
        QObject::connect(m_source.get(), &rtc::CaptureSource::nameChanged, this,
                         [this] {
                             setAccessibleName(m_source->name());
                             update();
                         }),
    };
}

void ShareSourceTile::setSource(rtc::CaptureSourcePtr source) {
    // A null pointer or the record the tile already holds changes nothing. Matching by id is done
    // by the caller, rebuild.
    if (!source || source == m_source) {
        return;
    }
    m_source = std::move(source);
    // A new record with no thumbnail yet keeps the old picture, so the tile does not flash back to
    // the icon.
    if (!m_source->thumbnail().isEmpty()) {
        m_thumbnail = m_source->thumbnail();
        m_thumbnailImage = QImage::fromData(m_thumbnail);
    }
    followSource();
    update();
}

void ShareSourceTile::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

QRectF ShareSourceTile::boxRect() const {
    // Room is kept under the box for two name lines plus 6 px, and the box is never shorter than
    // 20 px. With a 15 px font line and a 180 px tile, nameHeight is 36 and the box is 180−36−2 =
    // 142 px high, inset 1 px on each side.
    const int nameHeight = fontMetrics().height() * 2 + 6;
    return QRectF(1, 1, width() - 2, std::max(20, height() - nameHeight - 2));
}

void ShareSourceTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = boxRect();
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    const bool dark = darkPalette(this);
    // A selected tile gets a 2 px accent border, an unselected one a 1 px grey border in the
    // theme's shade.
    p.setPen(m_selected ? QPen(kAccent, 2)
                        : QPen(dark ? QColor(0x33, 0x33, 0x33) : QColor(0xD8, 0xD8, 0xD8), 1));
    p.setBrush(dark ? QColor(0x1A, 0x1A, 0x1A) : QColor(0xF4, 0xF4, 0xF4));
    p.drawPath(shape);
    // The thumbnail is fitted into a box 6 px inside the frame, keeping its aspect ratio and
    // centred. A 1920×1080 image in a 160×120 inner box becomes 160×90, with 15 px above and
    // below. The rounded path clips it so the corners follow the frame.
    const QRectF inner = box.adjusted(6, 6, -6, -6);
    if (!m_thumbnailImage.isNull()) {
        QSizeF size = QSizeF(m_thumbnailImage.size()).scaled(inner.size(), Qt::KeepAspectRatio);
        const QRectF target(inner.center().x() - size.width() / 2,
                            inner.center().y() - size.height() / 2, size.width(), size.height());
        p.save();
        p.setClipPath(shape);
        p.drawImage(target, m_thumbnailImage);
        p.restore();
    } else {
        // Without a thumbnail, screens show a monitor icon and windows a window icon, 40 px
        // across, rendered at the device pixel ratio.
        const LineIcon icon = m_source->kind() == rtc::CaptureSourceKind::Screen ? LineIcon::monitor
                                                                                 : LineIcon::window;
        const int size = 40;
        p.drawPixmap(QPointF(inner.center().x() - size / 2.0, inner.center().y() - size / 2.0),
                     lineIcon(icon, QColor(0x80, 0x80, 0x80), size, devicePixelRatioF()));
    }

    // The name: centred, at most two lines, cut with an ellipsis. Window titles come from
    // other programs and are drawn as plain text.
    QFont f = font();
    f.setPixelSize(12);
    // A selected tile's name is set in demibold as well as in a brighter colour.
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(m_selected ? (dark ? QColor(Qt::white) : QColor(0x12, 0x12, 0x12))
                        : (dark ? QColor(0xB8, 0xB8, 0xB8) : QColor(0x55, 0x55, 0x55)));
    const QFontMetrics fm(f);
    const QString name = m_source->name();
    const qreal top = box.bottom() + 4;
    // The text runs 2 px in from each side, matching the x of 2 used in drawText below.
    const int w = width() - 4;
    QString first = name;
    QString second;
    // A name that fits stays on one line. Otherwise cut shrinks until the prefix fits, then moves
    // back to the last space in that prefix so the first line breaks between words. For "Document
    // - Editor" with a prefix "Document - Ed" that fits, the space at index 10 gives "Document -",
    // and "Editor" goes to the second line, elided if it is still too wide. If not even one
    // character fits, the first line is empty and the whole name is elided on the second.
    if (fm.horizontalAdvance(name) > w) {
        int cut = name.size();
        while (cut > 0 && fm.horizontalAdvance(name.left(cut)) > w) {
            --cut;
        }
        const int space = name.left(cut).lastIndexOf(QLatin1Char(' '));
        if (space > 0) {
            cut = space;
        }
        first = name.left(cut);
        second = fm.elidedText(name.mid(cut).trimmed(), Qt::ElideRight, w);
    }
    p.drawText(QRectF(2, top, w, fm.height()), Qt::AlignHCenter | Qt::AlignVCenter, first);
    if (!second.isEmpty()) {
        p.drawText(QRectF(2, top + fm.height(), w, fm.height()),
                   Qt::AlignHCenter | Qt::AlignVCenter, second);
    }
}

void ShareSourceTile::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release inside the box counts. A release over the name area, or after dragging
    // off the tile, selects nothing.
    if (event->button() == Qt::LeftButton && boxRect().contains(event->position())) {
        Q_EMIT tapped();
    }
}

// ---- picker -----------------------------------------------------------------------------

ShareSourcePicker::ShareSourcePicker(rtc::DesktopCapturer& capturer, Clock& clock, QWidget* parent)
    : QWidget(parent), m_capturer(capturer), m_clock(clock) {
    setObjectName(QStringLiteral("shareSourcePicker"));
    // The widget's corners stay transparent, so the rounded card drawn in paintEvent is all that
    // shows.
    setAttribute(Qt::WA_TranslucentBackground);
    setMaximumSize(640, 560);
    resize(640, 560);
    setMinimumSize(420, 360);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    // The title is plain text.
    auto* title = new QLabel(QStringLiteral("Paylasmak istediginizi secin"), this);
    title->setTextFormat(Qt::PlainText);
    m_title = title;
    auto* close = new QPushButton(this);
    m_close = close;
    close->setObjectName(QStringLiteral("pickerClose"));
    close->setFlat(true);
    close->setFixedSize(32, 32);
    close->setCursor(Qt::PointingHandCursor);
    titleRow->addWidget(title, 1);
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    m_screenChip = new QPushButton(QStringLiteral("Tum ekran"), this);
    m_windowChip = new QPushButton(QStringLiteral("Pencere"), this);
    // The chips are checkable only so they can show a checked state. rebuild sets that state from
    // m_sourceType after every click.
    for (QPushButton* chip : {m_screenChip, m_windowChip}) {
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);

    auto* contentHost = new QWidget(this);
    // The pages must stay in this order: spinner at 0, message at 1, scroll area at 2, because
    // rebuild switches to the grid by index 2.
    m_content = new QStackedLayout(contentHost);
    m_spinner = new Spinner(contentHost);
    m_message = new QLabel(contentHost);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    auto* scroll = new QScrollArea(contentHost);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; "
        "}"));
    m_gridPage = new QWidget;
    // The filter resizes the tiles whenever the grid page changes width, so they stay square.
    m_gridPage->installEventFilter(this);
    m_grid = new QGridLayout(m_gridPage);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    scroll->setWidget(m_gridPage);
    m_content->addWidget(m_spinner);
    m_content->addWidget(m_message);
    m_content->addWidget(scroll);
    column->addWidget(contentHost, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Iptal"), this);
    m_cancel->setFlat(true);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral(
        "QPushButton { color: #F9443A; border: none; padding: 8px 16px; font-size: 14px; }"
        "QPushButton:hover { background: rgba(249,68,58,0.10); border-radius: 8px; }"));
    m_share = new QPushButton(QStringLiteral("Paylas"), this);
    m_share->setCursor(Qt::PointingHandCursor);
    m_share->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #F9443A; border: none; border-radius: 8px;"
        " padding: 8px 20px; font-size: 14px; font-weight: 600; }"
        "QPushButton:disabled { color: #8A8A8A; background: #2A2A2A; }"));
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_share);
    column->addLayout(buttons);

    // Close and Cancel both end the route with no source, which dismisses it.
    QObject::connect(close, &QPushButton::clicked, this, [this] { finish(nullptr); });
    QObject::connect(m_cancel, &QPushButton::clicked, this, [this] { finish(nullptr); });
    QObject::connect(m_share, &QPushButton::clicked, this, [this] {
        // A Share click with nothing selected does nothing, even though rebuild also keeps the
        // button disabled in that case.
        if (m_selected) {
            finish(m_selected);
        }
    });
    QObject::connect(m_screenChip, &QPushButton::clicked, this,
                     [this] { selectSourceType(rtc::CaptureSourceKind::Screen); });
    QObject::connect(m_windowChip, &QPushButton::clicked, this,
                     [this] { selectSourceType(rtc::CaptureSourceKind::Window); });

    // Thumbnail changes go through putSource, which swaps in the record with the same id. The
    // connections are kept so stopListening can cut them.
    m_sourceEventSubscriptions = {
        QObject::connect(&m_capturer, &rtc::DesktopCapturer::sourceAdded, this,
                         [this](const rtc::CaptureSourcePtr& s) { putSource(s); }),
        QObject::connect(&m_capturer, &rtc::DesktopCapturer::sourceRemoved, this,
                         [this](const rtc::CaptureSourcePtr& s) { removeSource(s); }),
        QObject::connect(&m_capturer, &rtc::DesktopCapturer::sourceThumbnailChanged, this,
                         [this](const rtc::CaptureSourcePtr& s) { putSource(s); }),
    };
    applyTheme();
    // m_loading starts true, so the first rebuild shows the spinner.
    rebuild();
    // After the first frame, so the dialog is up before the desktop is read.
    QTimer::singleShot(0, this, [this] { loadSources(); });
}

ShareSourcePicker::~ShareSourcePicker() {
    // This stops the timer and the capturer connections even when the picker is destroyed without
    // ever calling finish.
    stopListening();
}

rtc::CaptureSourcePtr ShareSourcePicker::sourceOf(const std::optional<QVariant>& result) {
    // No result, or a result holding some other type, reads as no source, the same as cancelling.
    if (!result || !result->canConvert<rtc::CaptureSourcePtr>()) {
        return nullptr;
    }
    return result->value<rtc::CaptureSourcePtr>();
}

bool ShareSourcePicker::refreshRunning() const {
    return m_refreshTimer && m_refreshTimer->isActive();
}

void ShareSourcePicker::loadSources() {
    // After the picker has closed, no new fetch starts.
    if (m_closed) {
        return;
    }
    m_loading = true;
    m_errorText.reset();
    rebuild();
    // The fetch number is taken before the await. The kinds and the capturer are copied so the
    // coroutine reaches members only through the guarded self.
    const int fetch = ++m_fetch;
    QPointer<ShareSourcePicker> self(this);
    const QList<rtc::CaptureSourceKind> kinds{m_sourceType};
    rtc::DesktopCapturer* capturer = &m_capturer;
    // After the await, a result is dropped if the picker is gone, closed, or has started a newer
    // fetch. If the user switches to windows while a screen fetch is pending, m_fetch goes from 1
    // to 2, and the screen result, tagged 1, is discarded.
    startTask([self, fetch, kinds, capturer]() -> QCoro::Task<> {
        std::optional<QString> failure;
        QList<rtc::CaptureSourcePtr> found;
        try {
            found = co_await capturer->getSources(kinds);
        } catch (const std::exception& e) {
            // The exception text becomes the message shown on the message page, and no refresh
            // starts after a failure.
            failure = QString::fromUtf8(e.what());
        }
        if (!self || self->m_closed || fetch != self->m_fetch) {
            co_return;
        }
        self->m_loading = false;
        if (failure) {
            self->m_errorText = failure;
            self->rebuild();
            co_return;
        }
        // The list is replaced as a whole. Going through putSource collapses duplicate ids into
        // one entry, and the selection is cleared because it referred to the old list.
        self->m_sources.clear();
        for (const rtc::CaptureSourcePtr& source : found) {
            self->putSource(source);
        }
        self->m_selected.reset();
        self->rebuild();
        // Refreshing starts only after a successful fetch.
        self->startRefresh();
    });
}

void ShareSourcePicker::startRefresh() {
    // Any timer left from an earlier fetch is stopped before a new one replaces it.
    if (m_refreshTimer) {
        m_refreshTimer->stop();
    }
    m_refreshTimer = m_clock.createTimer();
    // The result of updateSources is ignored here. New, removed and changed sources come back
    // through the capturer signals subscribed in the constructor.
    m_refreshTimer->start(std::chrono::seconds(3), false, [this] {
        const QList<rtc::CaptureSourceKind> kinds{m_sourceType};
        rtc::DesktopCapturer* capturer = &m_capturer;
        // A failed refresh changes nothing here; changes arrive only as events.
        startTask([capturer, kinds]() -> QCoro::Task<> {
            try {
                co_await capturer->updateSources(kinds);
            } catch (const std::exception&) {
            }
        });
    });
}

void ShareSourcePicker::selectSourceType(rtc::CaptureSourceKind kind) {
    // Clicking the current chip unchecks it, so rebuild checks it again and nothing is fetched.
    if (kind == m_sourceType) {
        rebuild();
        return;
    }
    m_sourceType = kind;
    // The selection belonged to the other kind. The refresh is stopped so it no longer updates
    // that kind while the new list loads.
    m_selected.reset();
    if (m_refreshTimer) {
        m_refreshTimer->stop();
    }
    loadSources();
}

void ShareSourcePicker::select(const rtc::CaptureSourcePtr& source) {
    m_selected = source;
    rebuild();
}

void ShareSourcePicker::putSource(const rtc::CaptureSourcePtr& source) {
    // m_sources keeps unique ids. A known id is replaced in place, which keeps its position; a new
    // id is appended.
    if (m_closed || !source) {
        return;
    }
    for (rtc::CaptureSourcePtr& existing : m_sources) {
        if (existing->id() == source->id()) {
            existing = source;
            rebuild();
            return;
        }
    }
    m_sources.append(source);
    rebuild();
}

// Removal matches by id, not by pointer, because records are replaced on each thumbnail change.
// Losing the selected source clears the selection, and with it the Share button.
void ShareSourcePicker::removeSource(const rtc::CaptureSourcePtr& source) {
    if (m_closed || !source) {
        return;
    }
    const QString id = source->id();
    m_sources.removeIf([&](const rtc::CaptureSourcePtr& s) { return s->id() == id; });
    if (m_selected && m_selected->id() == id) {
        m_selected.reset();
    }
    rebuild();
}

void ShareSourcePicker::stopListening() {
    // Once m_closed is set, loadSources, the fetch coroutine, putSource and removeSource all
    // return early.
    m_closed = true;
    m_refreshTimer.reset();
    for (const QMetaObject::Connection& c : std::exchange(m_sourceEventSubscriptions, {})) {
        QObject::disconnect(c);
    }
}

void ShareSourcePicker::finish(rtc::CaptureSourcePtr result) {
    stopListening();
    // Outside a route, finishing only stops listening.
    if (Route* route = Route::of(this)) {
        if (result) {
            route->complete(QVariant::fromValue(result));
        } else {
            route->dismiss();
        }
    }
}

void ShareSourcePicker::rebuild() {
    // The chip and button states are set first, so they are right on every page, not just the
    // grid.
    m_screenChip->setChecked(m_sourceType == rtc::CaptureSourceKind::Screen);
    m_windowChip->setChecked(m_sourceType == rtc::CaptureSourceKind::Window);
    m_share->setEnabled(static_cast<bool>(m_selected));

    // Capturer events can bring sources of either kind, so only the current kind is shown.
    QList<rtc::CaptureSourcePtr> shown;
    for (const rtc::CaptureSourcePtr& source : m_sources) {
        if (source->kind() == m_sourceType) {
            shown.append(source);
        }
    }
    // The loading page wins over the error page, and the error page wins over the empty message.
    // Each of these drops the tiles.
    if (m_loading) {
        removeTiles();
        m_content->setCurrentWidget(m_spinner);
        return;
    }
    if (m_errorText) {
        removeTiles();
        m_message->setText(*m_errorText);
        m_content->setCurrentWidget(m_message);
        return;
    }
    if (shown.isEmpty()) {
        removeTiles();
        m_message->setText(QStringLiteral("Kaynak bulunamadi."));
        m_content->setCurrentWidget(m_message);
        return;
    }
    // Screens sit two to a row and windows three. Columns past the count get no stretch, so the
    // used columns share the width evenly.
    const int columns = m_sourceType == rtc::CaptureSourceKind::Screen ? 2 : 3;
    for (int c = 0; c < 3; ++c) {
        m_grid->setColumnStretch(c, c < columns ? 1 : 0);
    }
    // Tiles follow their sources in place: a capturer event every few seconds must not
    // rebuild the grid under the user's pointer.
    QHash<QString, ShareSourceTile*> existing;
    // Tiles are looked up by source id. take() removes each one found, so whatever is left
    // afterwards belongs to sources that have gone.
    for (ShareSourceTile* tile : std::as_const(m_tiles)) {
        existing.insert(tile->source()->id(), tile);
    }
    QList<ShareSourceTile*> tiles;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const rtc::CaptureSourcePtr& source = shown[i];
        const bool selected = m_selected && m_selected->id() == source->id();
        ShareSourceTile* tile = existing.take(source->id());
        if (tile) {
            tile->setSource(source);
            tile->setSelected(selected);
            // A kept tile is taken out and placed again, because its index can shift when sources
            // come or go.
            m_grid->removeWidget(tile);
        } else {
            tile = new ShareSourceTile(source, selected, m_gridPage);
            QObject::connect(tile, &ShareSourceTile::tapped, this,
                             [this, tile] { select(tile->source()); });
        }
        // The tile goes to row i / columns and column i % columns. With three columns, index 4
        // lands at row 1, column 1.
        m_grid->addWidget(tile, int(i / columns), int(i % columns));
        tile->show();
        tiles.append(tile);
    }
    for (ShareSourceTile* gone : std::as_const(existing)) {
        m_grid->removeWidget(gone);
        gone->hide();
        // Tiles of vanished sources are deleted later, not immediately.
        gone->deleteLater();
    }
    m_tiles = tiles;
    // The row after the last one takes the spare height, so the tiles pack at the top. Five
    // windows fill rows 0 and 1, and row 2 stretches.
    m_grid->setRowStretch(int((shown.size() + columns - 1) / columns), 1);
    m_content->setCurrentIndex(2);
    sizeTiles();
}

void ShareSourcePicker::removeTiles() {
    for (ShareSourceTile* tile : std::exchange(m_tiles, {})) {
        m_grid->removeWidget(tile);
        tile->hide();
        tile->deleteLater();
    }
}

bool ShareSourcePicker::event(QEvent* event) {
    // Palette changes restyle the picker; other events pass through unchanged.
    if (event->type() == QEvent::PaletteChange) {
        applyTheme();
    }
    return QWidget::event(event);
}

// White in the light theme, near-black in the dark one.
void ShareSourcePicker::applyTheme() {
    // m_dark is cached for paintEvent, and every style sheet is rebuilt from the current palette.
    m_dark = darkPalette(this);
    m_title->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600;")
                               .arg(m_dark ? QStringLiteral("white") : QStringLiteral("#121212")));
    m_close->setIcon(QIcon(lineIcon(LineIcon::close,
                                    m_dark ? QColor(0xC0, 0xC0, 0xC0) : QColor(0x50, 0x50, 0x50),
                                    20, devicePixelRatioF())));
    m_close->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 16px; }"
                       "QPushButton:hover { background: %1; }")
            .arg(m_dark ? QStringLiteral("#262626") : QStringLiteral("#EDEDED")));
    for (QPushButton* chip : {m_screenChip, m_windowChip}) {
        chip->setStyleSheet(chipStyle(m_dark));
    }
    m_message->setStyleSheet(
        QStringLiteral("color: %1; font-size: 14px;")
            .arg(m_dark ? QStringLiteral("#B0B0B0") : QStringLiteral("#5A5A5A")));
    update();
}

// Square cells: each tile is as high as its column is wide.
void ShareSourcePicker::sizeTiles() {
    if (m_tiles.isEmpty()) {
        return;
    }
    const int columns = m_sourceType == rtc::CaptureSourceKind::Screen ? 2 : 3;
    const int width = m_gridPage->width();
    // The cell size is the column width, never below 60 px. A 600 px page with 8 px spacing gives
    // (600−8)/2 = 296 for screens and (600−16)/3 = 194 for windows.
    const int cell = std::max(60, (width - (columns - 1) * m_grid->horizontalSpacing()) / columns);
    for (ShareSourceTile* tile : m_tiles) {
        tile->setFixedHeight(cell);
    }
}

bool ShareSourcePicker::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_gridPage && event->type() == QEvent::Resize) {
        sizeTiles();
    }
    return QWidget::eventFilter(watched, event);
}

void ShareSourcePicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The card has a 16 px corner radius. The half-pixel inset puts the 1 px border on pixel
    // centres, so it stays sharp.
    p.setPen(QPen(m_dark ? QColor(255, 255, 255, 18) : QColor(0, 0, 0, 24), 1));
    p.setBrush(m_dark ? QColor(0x12, 0x12, 0x12) : QColor(Qt::white));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

} // namespace kivo
