/*
 * Builds the two modal cards of the viewer workspace (the new connection form and the help text),
 * the object that opens and ends them and the connection settings dialog, and a notifier that
 * forwards toasts to the page. NewConnectionDialog mirrors MultiConnectionPageState in both
 * directions: edits and buttons call into the state, and the state's dialogChanged signal drives
 * redraw, which writes back only the values that differ. WorkspaceDialogsImpl keeps a handle to
 * each dialog it opened, so closeNewConnectionDialog and dismissAll can end them while the show
 * coroutines are still suspended on their results.
 */
#include "remote/views/WorkspaceDialogsImpl.h"

#include "remote/SessionCode.h"
#include "remote/views/ConnectionSettingsDialog.h"
#include "remote/views/PageToast.h"
#include "ui/Controls.h"
#include "ui/LineIcons.h"
#include "ui/ModalWait.h"
#include "ui/Navigator.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Plain text format means markup in the text is shown literally, not rendered as rich text.
QLabel* plain(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// Both dialogs set WA_TranslucentBackground, so this rounded card is their only background and the
// area outside the corners stays see-through. The half-pixel inset keeps the 1px antialiased
// border inside the widget rect instead of half-clipped.
void paintDialogCard(QWidget* widget) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 20), 1));
    p.setBrush(QColor(0x18, 0x18, 0x18));
    p.drawRoundedRect(QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

// Large, widely spaced digits; the label sits above the field.
QWidget* labelledField(const QString& label, QLineEdit* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(plain(label, QStringLiteral("color: #BDBDBD; font-size: 13px;"), box));
    // The field is reparented into the box, but the caller keeps its own pointer and goes on using
    // it for signals and redraw.
    field->setParent(box);
    field->setStyleSheet(QStringLiteral(
        "QLineEdit { background: #101010; border: 1px solid #2C2C2C; border-radius: 12px;"
        " color: white; padding: 10px 12px; font-size: 24px; letter-spacing: 4px;"
        " lineedit-password-character: 8226; }"
        "QLineEdit:focus { border: 1px solid #F9443A; }"));
    // Only a hint for input methods such as on-screen keyboards; typed or pasted non-digits are
    // not blocked here, which is why the code field filters its own edits.
    field->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(field);
    return box;
}

} // namespace

// ---- new connection ------------------------------------------------------------------------

NewConnectionDialog::NewConnectionDialog(MultiConnectionPageState& state, QWidget* parent)
    : QWidget(parent), m_state(&state), m_code(new QLineEdit), m_password(new QLineEdit),
      m_connect(nullptr), m_close(new QPushButton(QStringLiteral("Kapat"))) {
    setObjectName(QStringLiteral("newConnectionDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 16);
    column->setSpacing(16);
    column->addWidget(plain(QStringLiteral("Yeni Baglanti"),
                            QStringLiteral("color: white; font-size: 20px; font-weight: 700;"),
                            this));

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = new QLabel(this);
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    // Rendering at the tile's device pixel ratio keeps the icon sharp on high-DPI screens.
    tile->setPixmap(lineIcon(LineIcon::hub, Qt::white, 24, tile->devicePixelRatioF()));
    tile->setStyleSheet(QStringLiteral("background: #F9443A; border-radius: 12px;"));
    header->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plain(QStringLiteral("Coklu Uzak Baglanti"),
                           QStringLiteral("color: white; font-size: 15px; font-weight: 700;"),
                           this));
    texts->addWidget(
        plain(QStringLiteral("Her baglanti ayri sekmede. Ayni anda en fazla 8 oturum."),
              QStringLiteral("color: #9E9E9E; font-size: 13px;"), this));
    header->addLayout(texts, 1);
    column->addLayout(header);

    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setPlaceholderText(QStringLiteral("1 234 567"));
    // No length cap before the filter: a longer paste first loses its non-digits, and the
    // grouped text it leaves is at most 9 characters.
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setPlaceholderText(QStringLiteral("0000"));
    m_password->setMaxLength(4);
    // The action starts with an empty icon; redraw sets the eye or eye-off icon from the state's
    // visibility flag.
    m_eye = m_password->addAction(QIcon(), QLineEdit::TrailingPosition);
    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    fields->addWidget(labelledField(QStringLiteral("Kod"), m_code, this), 1);
    fields->addWidget(labelledField(QStringLiteral("Sifre"), m_password, this), 1);
    column->addLayout(fields);

    // The button and Return in the password field both submit through the page state; the dialog
    // itself validates nothing.
    m_connect = new GradientButton(
        kContentWidth, QStringLiteral("Baglan"), false,
        lineQIcon(LineIcon::linkJoined, Qt::white, 20),
        [this] {
            if (m_state) {
                m_state->submitNewConnection();
            }
        },
        this);
    m_connect->setObjectName(QStringLiteral("connectButton"));
    column->addWidget(m_connect);

    m_close->setParent(this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(
        QStringLiteral("QPushButton { color: #F9443A; background: transparent; border: none;"
                       " padding: 8px 16px; font-size: 14px; font-weight: 600; }"));
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(m_close);
    column->addLayout(actions);
    // The content width plus the 24px left and right margins of the column.
    setFixedWidth(kContentWidth + 48);

    // Every edit keeps only digits, at most 7, grouped, with the caret at the end.
    connect(m_code, &QLineEdit::textEdited, this, [this](const QString& edited) {
        // setText moves the caret to the end, so the formatter's cursor is applied afterwards. The
        // state receives the formatted text, so a later redraw finds the field equal and leaves
        // the caret where it is.
        const SessionCodeFormatter::Value value = SessionCodeFormatter::format(edited);
        m_code->setText(value.text);
        m_code->setCursorPosition(value.cursor);
        if (m_state) {
            m_state->setCodeText(value.text);
        }
    });
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_state) {
            m_state->setPasswordText(text);
        }
    });
    // qOverload picks the no-argument setFocus, since QWidget::setFocus is overloaded.
    connect(m_code, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, [this] {
        if (m_state) {
            m_state->submitNewConnection();
        }
    });
    // Only the state's flag is toggled; the echo mode and icon change in redraw once the state
    // reports the change.
    connect(m_eye, &QAction::triggered, this, [this] {
        if (m_state) {
            m_state->setPasswordVisible(!m_state->passwordVisible());
        }
    });
    // Completing the route with no value closes the card; the help dialog's OK completes with true
    // instead.
    connect(m_close, &QPushButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->complete();
        }
    });
    connect(&state, &MultiConnectionPageState::dialogChanged, this, &NewConnectionDialog::redraw);
    // The first redraw fills the fields from texts the state already holds before the code field
    // takes focus.
    redraw();
    m_code->setFocus();
}

void NewConnectionDialog::redraw() {
    if (!m_state) {
        return;
    }
    // Only a change from outside is written back, so typing keeps its caret.
    if (m_code->text() != m_state->codeText()) {
        m_code->setText(m_state->codeText());
    }
    // Same compare-before-write as the code field, so typing in the password field keeps its
    // caret.
    if (m_password->text() != m_state->passwordText()) {
        m_password->setText(m_state->passwordText());
    }
    const bool visible = m_state->passwordVisible();
    // Echo mode and icon are both derived from the one state flag, so they cannot disagree.
    m_password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    m_eye->setIcon(
        lineQIcon(visible ? LineIcon::eyeOff : LineIcon::eye, QColor(0xBD, 0xBD, 0xBD), 20));
}

void NewConnectionDialog::paintEvent(QPaintEvent*) {
    paintDialogCard(this);
}

// ---- help ----------------------------------------------------------------------------------

QString ViewerHelpDialog::helpText() {
    // The line breaks survive because the label is plain text; word wrap on the label breaks the
    // long lines.
    return QStringLiteral("Bu sayfadan uzaktaki host cihaza baglanirsiniz.\n"
                          "\n"
                          "- Yeni Baglanti ile kod ve sifre girilir.\n"
                          "- Baglanti kuruldugunda host ekranini gorursunuz.\n"
                          "- Kayit istegi geldiginde onay vererek kayda izin verirsiniz.\n"
                          "- Oturum kapatildiginda ilgili sekme sonlandirilir.");
}

ViewerHelpDialog::ViewerHelpDialog(QWidget* parent)
    : QWidget(parent), m_ok(new QPushButton(QStringLiteral("Tamam"), this)) {
    setObjectName(QStringLiteral("viewerHelpDialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 22, 24, 18);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setPixmap(lineIcon(LineIcon::helpRing, colors::accent, 22, icon->devicePixelRatioF()));
    titleRow->addWidget(icon);
    titleRow->addWidget(plain(QStringLiteral("Viewer sayfasi yardimi"),
                              QStringLiteral("color: white; font-size: 18px; font-weight: 700;"),
                              this),
                        1);
    column->addLayout(titleRow);
    // No parent here because setWidget below makes the scroll area take the label.
    auto* text = plain(helpText(), QStringLiteral("color: #C8C8C8; font-size: 14px;"), nullptr);
    text->setObjectName(QStringLiteral("helpText"));
    text->setWordWrap(true);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(text);
    // A resizable widget lets the label follow the viewport's width so word wrap applies; past
    // 320px of height the text scrolls.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(kContentWidth);
    scroll->setMaximumHeight(320);
    // Makes the scroll area and its viewport transparent so the painted card shows behind the
    // text.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                         " { background: transparent; }"));
    column->addWidget(scroll);
    m_ok->setObjectName(QStringLiteral("helpOk"));
    m_ok->setCursor(Qt::PointingHandCursor);
    m_ok->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #F9443A; border: none;"
                       " border-radius: 10px; padding: 8px 18px; font-size: 14px;"
                       " font-weight: 600; }"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    column->addLayout(buttons);
    connect(m_ok, &QPushButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->complete(true);
        }
    });
}

void ViewerHelpDialog::paintEvent(QPaintEvent*) {
    paintDialogCard(this);
}

// ---- dialogs -------------------------------------------------------------------------------

WorkspaceDialogsImpl::WorkspaceDialogsImpl(QWidget* anchor) : m_anchor(anchor) {}

QCoro::Task<> WorkspaceDialogsImpl::showNewConnectionDialog() {
    // Without an anchor, a navigator above it or a page state, the coroutine ends at once and no
    // dialog appears.
    Navigator* navigator = m_anchor ? Navigator::of(m_anchor) : nullptr;
    if (!navigator || !m_state) {
        co_return;
    }
    // At most one new connection dialog: a second request while one is unfinished opens nothing
    // and returns without waiting.
    if (m_newConnection && !m_newConnection->isFinished()) {
        // Already open (a record picked while it shows): it shows the new texts.
        co_return;
    }
    Route* route = navigator->openModal(new NewConnectionDialog(*m_state));
    // Stored before the await so closeNewConnectionDialog and dismissAll can reach the route while
    // this coroutine is suspended.
    m_newConnection = route;
    co_await route->result();
}

void WorkspaceDialogsImpl::closeNewConnectionDialog() {
    // Does nothing when no new connection dialog has been opened.
    if (m_newConnection) {
        m_newConnection->complete();
    }
}

QCoro::Task<> WorkspaceDialogsImpl::showViewerHelp() {
    Navigator* navigator = m_anchor ? Navigator::of(m_anchor) : nullptr;
    if (!navigator) {
        co_return;
    }
    // No guard as for the new connection dialog: each call opens another help card, and m_help
    // tracks only the newest.
    Route* route = navigator->openModal(new ViewerHelpDialog);
    m_help = route;
    co_await route->result();
}

QCoro::Task<> WorkspaceDialogsImpl::showConnectionSettingsDialog(
    ViewerTab tab, std::optional<ConnectionSettings> settings, UpdateTabSettings onChange) {
    if (!m_anchor) {
        co_return;
    }
    // Held as a QPointer, so if the dialog is destroyed the pointer becomes null and dismissAll
    // skips it.
    QPointer<QDialog> dialog = makeConnectionSettingsDialog(
        m_anchor->window(), tab.id, tab.code, std::move(settings), std::move(onChange));
    m_settings = dialog;
    // The dialog's int result is awaited but dropped; changes reach the tab through the onChange
    // callback.
    QCoro::Task<int> shown = execModal(dialog);
    co_await std::move(shown);
}

// Ends whatever is still tracked: both routes are dismissed, and the settings dialog is rejected
// as if cancelled.
void WorkspaceDialogsImpl::dismissAll() {
    if (m_newConnection) {
        m_newConnection->dismiss();
    }
    if (m_help) {
        m_help->dismiss();
    }
    if (m_settings) {
        m_settings->reject();
    }
}

void WorkspaceToastNotifier::toast(Kind kind, const QString& message) {
    // Each toast is shown on the page widget the notifier holds, with the kind passed through
    // unchanged.
    showPageToast(m_page.data(), kind, message);
}

} // namespace kivo
