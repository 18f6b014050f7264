#pragma once

#include "core/SettingsGroups.h"

#include <QAbstractButton>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QTextBrowser>
#include <QWidget>

#include <QCoroTask>

#include <array>
#include <functional>
#include <optional>

class QLabel;

namespace kivo {

class Navigator;

// Opens a link in the default browser. Blank, unparsable and non-web addresses (file:,
// javascript:, custom schemes that start local programs) do nothing.
QCoro::Task<> openExternalLink(std::optional<QString> url);

// The drag-to-move area of the title bar: a drag moves the window, a double click toggles
// maximised and restored.
class TitleDragArea : public QWidget {
    Q_OBJECT
public:
    explicit TitleDragArea(QWidget* parent = nullptr);
    // How many drags were handed to the window manager (tests wait for it).
    int systemMoves() const { return m_systemMoves; }

Q_SIGNALS:
    void doubleClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    std::optional<QPoint> m_pressGlobal;
    QPoint m_windowAtPress;
    bool m_moving = false;
    bool m_following = false;
    int m_systemMoves = 0;
};

// One of the eight resize handles around the frameless window.
class ResizeHandle : public QWidget {
    Q_OBJECT
public:
    ResizeHandle(Qt::Edges edges, QWidget* parent);
    Qt::Edges edges() const { return m_edges; }
    int systemResizes() const { return m_systemResizes; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Qt::Edges m_edges;
    std::optional<QPoint> m_pressGlobal;
    QRect m_geometryAtPress;
    bool m_following = false;
    int m_systemResizes = 0;
};

// A caption button drawn in the style of a dark title bar.
class CaptionButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Glyph { Minimize, Maximize, Restore, Close };
    CaptionButton(Glyph glyph, QWidget* parent);
    Glyph glyph() const { return m_glyph; }
    void setGlyph(Glyph glyph);
    QSize sizeHint() const override { return {46, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Glyph m_glyph;
    bool m_hover = false;
};

// The HTML view of a legal text: it never follows a link itself and never loads a
// resource (a local file or anything else); block quotes get the left border Qt's
// rich-text CSS cannot draw.
class LegalTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit LegalTextView(const QString& html, QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The dialog of one legal text: the title, a close button and the scrolling HTML.
class LegalDocumentDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 760;
    static constexpr int kMaxHeight = 620;

    explicit LegalDocumentDialog(const LegalDocument& document, QWidget* parent = nullptr);
    QAbstractButton* closeButton() const { return m_close; }
    LegalTextView* textView() const { return m_view; }
    QString title() const;
    QSize sizeHint() const override { return {kMaxWidth, kMaxHeight}; }

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QAbstractButton* m_close;
    LegalTextView* m_view;
};

// The main window's own frame around everything its navigator shows: the 32 px title bar
// (logo, title, "Guncelle", caption buttons), the content, the footer with the legal
// links and the version, and resize handles on every edge and corner (the window is
// frameless, so the window manager offers none).
class WindowFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 32;
    static constexpr int kResizeEdge = 8;
    static constexpr int kFooterMaxWidth = 1020;

    // `onUpdatePressed` runs for "Guncelle" (the updater's manual check).
    WindowFrame(QWidget* child, std::function<void()> onUpdatePressed, QWidget* parent = nullptr);
    ~WindowFrame() override;

    QWidget* child() const { return m_child; }
    bool isMaximized() const { return m_isMaximized; }
    bool isFullScreen() const { return m_isFullScreen; }
    bool footerVisible() const { return m_footerVisible; }
    const LegalDocuments& legalDocuments() const { return m_legal->documents(); }
    bool legalLoading() const { return m_legal->legalLoading; }
    LegalDocumentsState* legalState() const { return m_legal; }

    // Opens the dialog of `document` on the navigator inside the frame.
    void showLegalDocument(const LegalDocument& document);
    // Reads maximised and full screen from the window.
    QCoro::Task<> refreshWindowState();
    // The minimise caption button: restores a minimised window, else minimises it.
    QCoro::Task<> toggleMinimize();

    // The edges that currently offer a resize handle (none while maximised or full screen).
    Qt::Edges enabledResizeEdges() const;
    QList<ResizeHandle*> resizeHandles() const;

    QWidget* titleBar() const { return m_titleBar; }
    TitleDragArea* dragArea() const { return m_dragArea; }
    QAbstractButton* updateButton() const { return m_updateButton; }
    CaptionButton* minimizeButton() const { return m_minimize; }
    CaptionButton* maximizeButton() const { return m_maximize; }
    CaptionButton* closeButton() const { return m_close; }
    QWidget* footer() const { return m_footer; }
    QList<QAbstractButton*> footerLinks() const { return m_links; }
    QLabel* versionLabel() const { return m_version; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Watches every ancestor and the window they end in; re-reads the window's state
    // when that window is another one.
    void followWindow();
    void onWindowStateChanged(Qt::WindowStates was, Qt::WindowStates now);
    void rebuild();
    void rebuildFooterLinks();
    void placeOverlays();
    Navigator* contentNavigator() const;

    QWidget* m_child;
    bool m_isMaximized = false;
    bool m_isFullScreen = false;
    bool m_footerVisible;
    LegalDocumentsState* m_legal;
    QPointer<QWidget> m_watchedWindow;
    QList<QPointer<QWidget>> m_ancestors;

    QWidget* m_titleBar;
    TitleDragArea* m_dragArea;
    QAbstractButton* m_updateButton;
    CaptionButton* m_minimize;
    CaptionButton* m_maximize;
    CaptionButton* m_close;
    QWidget* m_shadow;
    QWidget* m_footer;
    QWidget* m_linkBox;
    QList<QAbstractButton*> m_links;
    QLabel* m_version;
    std::array<ResizeHandle*, 8> m_handles{};
};

} // namespace kivo
