#pragma once

#include "remote/ConnectionHistory.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QToolButton;
class QVariantAnimation;

namespace kivo {

class GradientButton;
class MultiConnectionPageState;

// The grid card of one record: code, name, date, "Giris Yap", favourite and remove.
class SavedConnectionCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 210;

    SavedConnectionCard(ConnectionHistoryEntry entry, std::function<void()> onConnect,
                        std::function<void()> onToggleFavourite, std::function<void()> onRemove,
                        QWidget* parent = nullptr);

    const ConnectionHistoryEntry& entry() const { return m_entry; }
    // The same record changed (its favourite mark, a new date): shown in place.
    void setEntry(const ConnectionHistoryEntry& entry);
    bool hovered() const { return m_hovered; }
    double scale() const { return m_scale; }
    QToolButton* favouriteButton() const { return m_favourite; }
    QToolButton* removeButton() const { return m_remove; }
    GradientButton* connectButton() const { return m_connect; }
    QVariantAnimation* shimmer() const { return m_shimmer; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setHovered(bool hovered);

    ConnectionHistoryEntry m_entry;
    QLabel* m_code = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_date = nullptr;
    QToolButton* m_favourite;
    QToolButton* m_remove;
    GradientButton* m_connect;
    QVariantAnimation* m_shimmer;
    QVariantAnimation* m_hoverScale;
    bool m_hovered = false;
    double m_scale = 1.0;
};

// The records section of the workspace's start view: header with the count and the
// grid/list switch, the search field, and the records (or the empty state).
class ConnectionRecordsView : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionRecordsView(MultiConnectionPageState& state, QWidget* parent = nullptr);

    // Draws the state's records again; the search field keeps its text and caret.
    void refresh();

    QLineEdit* searchField() const { return m_search; }
    QToolButton* viewModeButton() const { return m_viewMode; }
    QLabel* countLabel() const { return m_count; }
    QWidget* emptyState() const { return m_empty; }
    // The grid form's cards, in order.
    QList<SavedConnectionCard*> cards() const;
    // The list form's rows, in order (each row's object name is "recordRow-<code>").
    QList<QWidget*> listRows() const;

private:
    QWidget* buildListRow(const ConnectionHistoryEntry& entry, int position);
    SavedConnectionCard* buildCard(const ConnectionHistoryEntry& entry);
    // Brings the cards of the grid form in line with `shown`, keeping each record's card.
    void showCards(const QList<ConnectionHistoryEntry>& shown);

    QPointer<MultiConnectionPageState> m_state;
    QLabel* m_count;
    QToolButton* m_viewMode;
    QLineEdit* m_search;
    QWidget* m_empty;
    QWidget* m_records = nullptr;
    bool m_recordsAreCards = false;
    QWidget* m_recordsHolder;
};

// Buttons for a record's favourite mark: filled amber star or grey outline.
QToolButton* makeFavouriteButton(bool favourite, QWidget* parent);

} // namespace kivo
