/*
 * Builds the connection-history section. It has a header with the record count and a grid/list
 * toggle, a search field, an empty-state panel and one records widget, all filled from
 * MultiConnectionPageState on each refresh. The toggle and the search field only write to the
 * state; the records shown change when refresh runs again. In grid mode refresh keeps the existing
 * SavedConnectionCard widgets and matches them to records by code, so a card under the pointer
 * keeps its hover animation. List rows, and the records widget itself when the mode changes, are
 * rebuilt. Favourite and remove start asynchronous state tasks, and connect calls
 * pickHistoryEntry.
 */
#include "remote/views/ConnectionRecordsView.h"

#include "core/Async.h"
#include "remote/MultiConnectionPageState.h"
#include "remote/SessionCode.h"
#include "remote/views/WorkspaceIconButton.h"
#include "ui/Controls.h"
#include "ui/FlowLayout.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kivo {

namespace {

const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kRed(0xEF, 0x44, 0x44);

QLabel* plain(const QString& text, const QString& style, QWidget* parent) {
    // Every text label in this file goes through here, so none of them interprets markup.
    auto* label = new QLabel(text, parent);
    // Stored names and dates come from a file anyone may have edited: never rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

QToolButton* iconButton(LineIcon icon, const QColor& color, const QString& tooltip, QWidget* parent,
                        int size = 18) {
    return workspaceIconButton(icon, color, tooltip, parent, size);
}

} // namespace

// Icon, tooltip and accessible name change together, so a reused card's button shows the new state
// after setEntry.
void showFavourite(QToolButton* button, bool favourite) {
    const QString tooltip =
        favourite ? QStringLiteral("Favoriden cikar") : QStringLiteral("Favoriye al");
    button->setIcon(lineQIcon(favourite ? LineIcon::starFilled : LineIcon::starOutline,
                              favourite ? kAmber : kGrey, 18));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
}

QToolButton* makeFavouriteButton(bool favourite, QWidget* parent) {
    // Created with the outline star and then switched by showFavourite, so both builders set the
    // first state through the same code.
    QToolButton* button = iconButton(LineIcon::starOutline, kGrey, QString(), parent);
    showFavourite(button, favourite);
    return button;
}

// ---- card --------------------------------------------------------------------------------

SavedConnectionCard::SavedConnectionCard(ConnectionHistoryEntry entry,
                                         std::function<void()> onConnect,
                                         std::function<void()> onToggleFavourite,
                                         std::function<void()> onRemove, QWidget* parent)
    : QFrame(parent), m_entry(std::move(entry)),
      m_favourite(makeFavouriteButton(m_entry.isFavorite, this)),
      m_remove(iconButton(LineIcon::bin, kRed, QStringLiteral("Kaydi kaldir"), this)),
      m_connect(new GradientButton(WindowSizedButton::kUnbounded, QStringLiteral("Giris Yap"),
                                   false, std::nullopt, std::move(onConnect), this)),
      m_shimmer(new QVariantAnimation(this)), m_hoverScale(new QVariantAnimation(this)) {
    // The name carries the record code, so cards stay distinct by name as long as codes are
    // distinct.
    setObjectName(QStringLiteral("recordCard-") + m_entry.code);
    setFixedWidth(kWidth);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // The card is the connection context, so the callbacks stop being reachable once the card is
    // destroyed.
    connect(m_favourite, &QToolButton::clicked, this, std::move(onToggleFavourite));
    connect(m_remove, &QToolButton::clicked, this, std::move(onRemove));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* desktop = new QLabel(this);
    desktop->setPixmap(
        lineIcon(LineIcon::desktop, colors::accent, 20, desktop->devicePixelRatioF()));
    top->addWidget(desktop);
    top->addWidget(m_favourite);
    m_code = plain(formatSessionCode(m_entry.code),
                   QStringLiteral("color: white; font-size: 15px; font-weight: 700;"), this);
    top->addWidget(m_code, 1);
    column->addLayout(top);
    m_name = plain(m_entry.name, QStringLiteral("color: #E0E0E0; font-size: 13px;"), this);
    m_name->setObjectName(QStringLiteral("recordName"));
    column->addWidget(m_name);
    m_date = plain(m_entry.date, QStringLiteral("color: #8A8A8A; font-size: 12px;"), this);
    m_date->setObjectName(QStringLiteral("recordDate"));
    column->addWidget(m_date);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addWidget(m_connect, 1);
    actions->addWidget(m_remove);
    column->addLayout(actions);

    // An endless 2.2 s loop from 0 to 1; each step only repaints, and paintEvent reads the current
    // value to place the shimmer band.
    m_shimmer->setStartValue(0.0);
    m_shimmer->setEndValue(1.0);
    m_shimmer->setDuration(2200);
    m_shimmer->setLoopCount(-1);
    connect(m_shimmer, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_shimmer->start();

    // Start and end values are set on each hover change in setHovered, not here.
    m_hoverScale->setDuration(140);
    connect(m_hoverScale, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_scale = v.toDouble();
        update();
    });
}

void SavedConnectionCard::setEntry(const ConnectionHistoryEntry& entry) {
    m_entry = entry;
    m_code->setText(formatSessionCode(m_entry.code));
    m_name->setText(m_entry.name);
    m_date->setText(m_entry.date);
    showFavourite(m_favourite, m_entry.isFavorite);
}

void SavedConnectionCard::enterEvent(QEnterEvent* event) {
    QFrame::enterEvent(event);
    setHovered(true);
}

void SavedConnectionCard::leaveEvent(QEvent* event) {
    QFrame::leaveEvent(event);
    setHovered(false);
}

void SavedConnectionCard::setHovered(bool hovered) {
    // Repeated enter or leave events do not restart the animation.
    if (m_hovered == hovered) {
        return;
    }
    m_hovered = hovered;
    m_hoverScale->stop();
    // Starting from the current scale lets a leave during the grow animation shrink back smoothly
    // from wherever it reached.
    m_hoverScale->setStartValue(m_scale);
    m_hoverScale->setEndValue(hovered ? 1.015 : 1.0);
    m_hoverScale->start();
    update();
}

void SavedConnectionCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scales around the centre, so the card grows evenly on all sides; at 1.015 a 200 px width
    // gains 3 px.
    const QPointF centre = QRectF(rect()).center();
    p.translate(centre);
    p.scale(m_scale, m_scale);
    p.translate(-centre);
    // The 3 px inset leaves room for the widest glow pen (6 px, half of it outside the path) at
    // unscaled size.
    const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
    QPainterPath shape;
    shape.addRoundedRect(box, 16, 16);
    if (m_hovered) {
        // Pen widths 6, 4, 2 with alphas 18, 36, 54: the wide faint ring is drawn first and the
        // narrow brighter ring on top.
        for (int i = 3; i >= 1; --i) {
            QColor glow = colors::accent;
            glow.setAlpha(18 * (4 - i));
            p.setPen(QPen(glow, i * 2.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box, 16, 16);
        }
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x14, 0x14, 0x14));
    p.drawPath(shape);
    // The faint band that sweeps across once per period.
    const double t = m_shimmer->currentValue().toDouble();
    // At t = 0 the band centre sits half a card width left of the box, and at t = 1 it sits half a
    // width past the right edge, so the 120 px band fully enters and leaves.
    const double bandX = box.left() - box.width() * 0.5 + t * box.width() * 2.0;
    QLinearGradient band(QPointF(bandX - 60, 0), QPointF(bandX + 60, 0));
    band.setColorAt(0, QColor(255, 255, 255, 0));
    band.setColorAt(0.5, QColor(255, 255, 255, 14));
    band.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(band);
    // Filling the rounded path again keeps the band inside the card's corners.
    p.drawPath(shape);
    p.setBrush(Qt::NoBrush);
    // The border is drawn last so it lies over the fill and the band.
    p.setPen(QPen(m_hovered ? colors::accent : QColor(0x2A, 0x2A, 0x2A), 1.2));
    p.drawPath(shape);
}

// ---- section -----------------------------------------------------------------------------

ConnectionRecordsView::ConnectionRecordsView(MultiConnectionPageState& state, QWidget* parent)
    : QWidget(parent), m_state(&state), m_count(plain({}, {}, this)),
      m_viewMode(new QToolButton(this)), m_search(new QLineEdit(this)), m_empty(new QWidget(this)),
      m_recordsHolder(new QWidget(this)) {
    setObjectName(QStringLiteral("connectionRecords"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* historyIcon = new QLabel(this);
    historyIcon->setPixmap(
        lineIcon(LineIcon::history, colors::accent, 20, historyIcon->devicePixelRatioF()));
    header->addWidget(historyIcon);
    header->addWidget(plain(QStringLiteral("Baglanti Kayitlari"),
                            QStringLiteral("color: white; font-size: 16px; font-weight: 700;"),
                            this));
    m_count->setObjectName(QStringLiteral("recordCount"));
    m_count->setStyleSheet(QStringLiteral("color: #8A8A8A; font-size: 13px;"));
    header->addWidget(m_count);
    header->addStretch(1);
    m_viewMode->setObjectName(QStringLiteral("recordViewMode"));
    m_viewMode->setAutoRaise(true);
    m_viewMode->setCursor(Qt::PointingHandCursor);
    m_viewMode->setIconSize(QSize(20, 20));
    m_viewMode->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 4px; }"
                       "QToolButton:hover { background: #262626; }"));
    connect(m_viewMode, &QToolButton::clicked, this, [this] {
        // The view's icon and records follow only when refresh runs again.
        if (m_state) {
            m_state->setGridView(!m_state->gridView());
        }
    });
    header->addWidget(m_viewMode);
    column->addLayout(header);

    column->addSpacing(12);
    m_search->setObjectName(QStringLiteral("recordSearch"));
    m_search->setPlaceholderText(QStringLiteral("Kayitli istemci ara..."));
    m_search->addAction(lineQIcon(LineIcon::searchWide, kGrey, 18), QLineEdit::LeadingPosition);
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: #121212; border: none; border-radius: 14px;"
                       " color: white; padding: 10px 12px; font-size: 14px; }"));
    // This also fires when refresh itself sets the text, which sends the state the query it
    // already holds.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_state) {
            m_state->setSearchQuery(text);
        }
    });
    column->addWidget(m_search);

    column->addSpacing(12);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(40, 40, 40, 40);
    emptyColumn->setSpacing(8);
    auto* inbox = new QLabel(m_empty);
    inbox->setPixmap(lineIcon(LineIcon::inbox, kGrey, 48, inbox->devicePixelRatioF()));
    emptyColumn->addWidget(inbox, 0, Qt::AlignHCenter);
    auto* emptyText = plain(QStringLiteral("Henuz baglanti gecmisi yok"),
                            QStringLiteral("color: #9E9E9E; font-size: 14px;"), m_empty);
    emptyText->setObjectName(QStringLiteral("recordEmptyText"));
    emptyColumn->addWidget(emptyText, 0, Qt::AlignHCenter);
    column->addWidget(m_empty);
    auto* holderLayout = new QVBoxLayout(m_recordsHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_recordsHolder);
    // Fills the count, icon, search text and records from the state once at construction.
    refresh();
}

QList<SavedConnectionCard*> ConnectionRecordsView::cards() const {
    QList<SavedConnectionCard*> cards;
    // Cards are read from the flow layout in display order, and only while the records widget
    // holds cards.
    if (m_records && m_recordsAreCards) {
        QLayout* flow = m_records->layout();
        for (int i = 0; i < flow->count(); ++i) {
            if (auto* card = qobject_cast<SavedConnectionCard*>(flow->itemAt(i)->widget())) {
                cards.append(card);
            }
        }
    }
    return cards;
}

QList<QWidget*> ConnectionRecordsView::listRows() const {
    QList<QWidget*> rows;
    if (m_records) {
        for (QWidget* child : m_records->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Filters by name prefix; in grid mode the direct children are cards named
            // "recordCard-...", so the list comes back empty.
            if (child->objectName().startsWith(QLatin1String("recordRow-"))) {
                rows.append(child);
            }
        }
    }
    return rows;
}

QWidget* ConnectionRecordsView::buildListRow(const ConnectionHistoryEntry& entry, int position) {
    // Created without a parent; refresh reparents it into m_records.
    auto* row = new QFrame;
    row->setObjectName(QStringLiteral("recordRow-") + entry.code);
    // Every second row a little lighter.
    row->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: 10px; }")
                           .arg(row->objectName(), position % 2 == 1 ? QStringLiteral("#1A1A1A")
                                                                     : QStringLiteral("#121212")));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 8, 6);
    line->setSpacing(10);
    auto* desktop = new QLabel(row);
    desktop->setPixmap(
        lineIcon(LineIcon::desktop, colors::accent, 18, desktop->devicePixelRatioF()));
    line->addWidget(desktop);
    line->addWidget(plain(formatSessionCode(entry.code),
                          QStringLiteral("color: white; font-size: 14px; font-weight: 700;"), row));
    auto* name = plain(entry.name, QStringLiteral("color: #E0E0E0; font-size: 13px;"), row);
    name->setObjectName(QStringLiteral("recordName"));
    line->addWidget(name, 1);
    auto* date = plain(entry.date, QStringLiteral("color: #8A8A8A; font-size: 12px;"), row);
    date->setObjectName(QStringLiteral("recordDate"));
    line->addWidget(date);
    // The entry is copied at build time; list rows are rebuilt on every refresh, so each copy
    // matches the last shown records.
    QPointer<MultiConnectionPageState> state = m_state;
    auto* favourite = makeFavouriteButton(entry.isFavorite, row);
    connect(favourite, &QToolButton::clicked, row, [state, entry] {
        if (state) {
            // The pointer is checked when the click happens, before the task starts.
            startTask([state, entry]() -> QCoro::Task<> {
                co_await state->toggleHistoryFavourite(entry);
            });
        }
    });
    line->addWidget(favourite);
    auto* connectButton = iconButton(LineIcon::linkJoined, colors::accent, QString(), row);
    connectButton->setObjectName(QStringLiteral("recordConnect"));
    connect(connectButton, &QToolButton::clicked, row, [state, entry] {
        if (state) {
            state->pickHistoryEntry(entry);
        }
    });
    line->addWidget(connectButton);
    auto* remove = iconButton(LineIcon::bin, kRed, QStringLiteral("Kaydi kaldir"), row);
    connect(remove, &QToolButton::clicked, row, [state, entry] {
        if (state) {
            startTask(
                [state, entry]() -> QCoro::Task<> { co_await state->removeHistoryEntry(entry); });
        }
    });
    line->addWidget(remove);
    return row;
}

void ConnectionRecordsView::refresh() {
    if (!m_state) {
        return;
    }
    const QList<ConnectionHistoryEntry> shown = m_state->shownRecords();
    m_count->setText(QString::number(shown.size()) + QStringLiteral(" kayit"));
    const bool grid = m_state->gridView();
    m_viewMode->setIcon(
        lineQIcon(grid ? LineIcon::list : LineIcon::grid, QColor(0xD0, 0xD0, 0xD0), 20));
    // Setting the text only when it differs keeps the cursor in place while the user is typing.
    if (m_search->text() != m_state->searchQuery()) {
        m_search->setText(m_state->searchQuery());
    }

    // With no shown records, only the empty panel remains and m_records ends up null.
    m_empty->setVisible(shown.isEmpty());
    // Cards follow their records in place: a card rebuilt under the pointer would lose its
    // hover at every favourite toggle.
    if (grid && !shown.isEmpty() && m_records && m_recordsAreCards) {
        showCards(shown);
        return;
    }
    // The old records may hold the button being clicked right now: they go later.
    if (m_records) {
        m_records->hide();
        // Detaching from the holder takes it out of the holder's layout at once, so the new widget
        // takes its place.
        m_records->setParent(nullptr);
        m_records->deleteLater();
        m_records = nullptr;
    }
    if (shown.isEmpty()) {
        return;
    }
    m_records = new QWidget(m_recordsHolder);
    m_records->setObjectName(QStringLiteral("recordList"));
    // Remembered so the next refresh knows whether it can reuse cards.
    m_recordsAreCards = grid;
    if (grid) {
        // The layout installs itself on m_records; showCards and cards() reach it through
        // m_records->layout().
        new FlowLayout(m_records, 12, 12);
        showCards(shown);
    } else {
        auto* rows = new QVBoxLayout(m_records);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(2);
        for (int i = 0; i < shown.size(); ++i) {
            QWidget* row = buildListRow(shown.at(i), i);
            // Needed because buildListRow returns the row without a parent.
            row->setParent(m_records);
            rows->addWidget(row);
        }
    }
    m_recordsHolder->layout()->addWidget(m_records);
    m_records->show();
}

SavedConnectionCard* ConnectionRecordsView::buildCard(const ConnectionHistoryEntry& entry) {
    // The actions name the record by its code and take it as the state holds it then: the
    // card outlives the entry it was made with.
    QPointer<MultiConnectionPageState> state = m_state;
    const QString code = entry.code;
    // Looks the code up in the state's current history. If the record is gone, it returns an entry
    // with only the code, empty name and date, not favourite. Every caller checks state first,
    // because this dereferences it.
    const auto current = [state, code] {
        for (const ConnectionHistoryEntry& stored : state->history()) {
            if (stored.code == code) {
                return stored;
            }
        }
        return ConnectionHistoryEntry{code, QString(), QString(), false};
    };
    return new SavedConnectionCard(
        entry,
        [state, current] {
            if (state) {
                state->pickHistoryEntry(current());
            }
        },
        [state, current] {
            if (state) {
                // The entry is resolved at click time, before the task starts, so the task acts on
                // the record as the state holds it then.
                startTask([state, entry = current()]() -> QCoro::Task<> {
                    co_await state->toggleHistoryFavourite(entry);
                });
            }
        },
        [state, current] {
            if (state) {
                startTask([state, entry = current()]() -> QCoro::Task<> {
                    co_await state->removeHistoryEntry(entry);
                });
            }
        },
        m_records);
}

// Needs m_records to exist with its flow layout. Every card is taken out of the layout and keyed
// by code, then the cards are added back in shown order. Example: with cards A, B, C and shown
// records [B, A], B and A are updated and reordered, and C is deleted. A code repeated in shown
// finds no card the second time and gets a new one.
void ConnectionRecordsView::showCards(const QList<ConnectionHistoryEntry>& shown) {
    QLayout* flow = m_records->layout();
    QHash<QString, SavedConnectionCard*> existing;
    for (SavedConnectionCard* card : cards()) {
        existing.insert(card->entry().code, card);
        flow->removeWidget(card);
    }
    for (const ConnectionHistoryEntry& entry : shown) {
        SavedConnectionCard* card = existing.take(entry.code);
        if (card) {
            card->setEntry(entry);
        } else {
            card = buildCard(entry);
        }
        flow->addWidget(card);
        card->show();
    }
    // A removed card may hold the button being clicked right now: it goes later.
    for (SavedConnectionCard* gone : std::as_const(existing)) {
        // Hidden now so it vanishes from view at once, even though deletion waits for the event
        // loop.
        gone->hide();
        gone->deleteLater();
    }
}

} // namespace kivo
