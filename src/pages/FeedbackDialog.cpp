/*
 * Builds the feedback form, posts it to the server, and shows short snackbar messages for the
 * outcome. The constructor lays out the category, rating and message controls. Every edit to the
 * message passes through limitMessage, which holds the text to kMaxMessageLength and updates the
 * counter. Send starts a task that calls submitFeedback only while the dialog still exists.
 * submitFeedback trims and checks the message, locks both buttons with setSending, and posts
 * requestBody's JSON. On success it dismisses the route and shows a snackbar on the window
 * captured before the await; QPointer checks cover a dialog destroyed during the post.
 */
#include "pages/FeedbackDialog.h"

#include "core/ApiClient.h"
#include "core/Async.h"
#include "core/BuildConfig.h"
#include "core/Clock.h"
#include "core/LocalizationService.h"
#include "core/PlatformName.h"
#include "core/WireJson.h"
#include "pages/PageKit.h"
#include "ui/Controls.h"
#include "ui/Navigator.h"
#include "ui/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// The object name by which showSnackbar finds a bar already on the window and replaces it.
const QString kSnackbarName = QStringLiteral("snackbar");

// The version without its "+build" part.
QString appVersion() {
    const QString version = QString::fromLatin1(build::version);
    // Keeps everything before the first '+', or the whole string when it has none.
    return version.section(QLatin1Char('+'), 0, 0);
}

// Cuts to `limit` UTF-16 units without splitting a surrogate pair.
QString cutTo(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    int end = limit;
    // If the last kept unit is a high surrogate, its low half lies past the cut, so it is dropped
    // too. For example, at limit 1000 with a pair at units 999 and 1000, end becomes 999 and 999
    // units are kept. The end > 0 test keeps at(-1) from being read when the limit is 0.
    if (end > 0 && text.at(end - 1).isHighSurrogate()) {
        --end;
    }
    return text.left(end);
}

// Ends the snackbar it belongs to after 4 s on the pages' clock.
class SnackbarLife : public QObject {
public:
    // Parented to the bar, so when the bar is deleted this object and its timer are destroyed with
    // it.
    explicit SnackbarLife(QWidget* bar) : QObject(bar), m_timer(pagesClock().createTimer()) {
        // The callback only schedules the bar's deletion; that deletion then removes this object
        // as well.
        m_timer->start(std::chrono::seconds(4), true, [bar] { bar->deleteLater(); });
    }

private:
    std::unique_ptr<Timer> m_timer;
};

} // namespace

void showSnackbar(QWidget* context, const QString& text) {
    // Without a context or a window there is nothing to show on, and nothing is shown.
    QWidget* window = context ? context->window() : nullptr;
    if (!window) {
        return;
    }
    // Only direct children of the window are searched. The old bar is deleted at once, so two bars
    // never overlap, and its pending timer goes with it.
    if (auto* old = window->findChild<QWidget*>(kSnackbarName, Qt::FindDirectChildrenOnly)) {
        delete old;
    }
    QLabel* bar = plainLabel(text, window,
                             QStringLiteral("background: #323232; color: white; padding: 14px 18px;"
                                            " border-radius: 6px;"));
    bar->setObjectName(kSnackbarName);
    bar->setWordWrap(true);
    // At most 560 px wide and 16 px in from each window edge; a 400 px window gives 368 px.
    bar->setMaximumWidth(qMin(560, window->width() - 32));
    bar->adjustSize();
    // Centred horizontally, with its bottom 24 px above the window's bottom. An 800×600 window
    // with a 300×50 bar places it at (250, 526).
    bar->move((window->width() - bar->width()) / 2, window->height() - bar->height() - 24);
    bar->show();
    // Raised above its siblings, so it is drawn over a modal dialog on the same window.
    bar->raise();
    // The bar owns its timer: a bar replaced or gone with its window takes the timer along,
    // and a timer that never fired is not left behind.
    new SnackbarLife(bar);
}

FeedbackDialog::FeedbackDialog(QWidget* parent) : QWidget(parent) {
    // This object name is the selector the style sheet below targets.
    setObjectName(QStringLiteral("feedbackDialog"));
    // A card in the theme's card colour with a thin edge, so it stands out from the page.
    setAttribute(Qt::WA_StyledBackground);
    onThemeSwitch(this, [this] {
        const ThemeState& theme = ThemeState::instance();
        // Rebuilt from ThemeState each time the callback runs, so the card colour and edge alpha
        // follow the light or dark mode.
        setStyleSheet(
            QStringLiteral("#feedbackDialog { background: %1; border: 1px solid %2;"
                           " border-radius: 16px; }")
                .arg(theme.target().card.name(), theme.mode() == ThemeMode::Dark
                                                     ? QStringLiteral("rgba(255,255,255,0.14)")
                                                     : QStringLiteral("rgba(0,0,0,0.14)")));
    });
    // 420 px of content plus the 24 px left and right margins set below.
    setFixedWidth(420 + 48);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(
        plainLabel(translate(QStringLiteral("feedback.title"), QStringLiteral("Geri Bildirim")),
                   this, QStringLiteral("font-size: 20px; font-weight: 600;")));
    layout->addSpacing(16);

    // Adds a small caption followed by a 4 px gap above the next control.
    auto addLabel = [this, layout](const QString& text) {
        layout->addWidget(plainLabel(text, this, QStringLiteral("font-size: 12px;")));
        layout->addSpacing(4);
    };
    addLabel(translate(QStringLiteral("feedback.category"), QStringLiteral("Kategori")));
    m_category = new QComboBox(this);
    // Each item's data, not its translated text, is what requestBody sends as "category"; the
    // suggestion item shows "Öneri" but sends "Oneri".
    m_category->addItem(
        translate(QStringLiteral("feedback.category.general"), QStringLiteral("Genel")),
        QStringLiteral("Genel"));
    m_category->addItem(
        translate(QStringLiteral("feedback.category.error"), QStringLiteral("Hata")),
        QStringLiteral("Hata"));
    m_category->addItem(
        translate(QStringLiteral("feedback.category.suggestion"), QStringLiteral("Öneri")),
        QStringLiteral("Oneri"));
    m_category->addItem(QStringLiteral("UI/UX"), QStringLiteral("UI/UX"));
    layout->addWidget(m_category);
    layout->addSpacing(10);

    addLabel(translate(QStringLiteral("feedback.rating"), QStringLiteral("Memnuniyet puanı")));
    m_rating = new QComboBox(this);
    const char* ratingTexts[] = {"1 - Kötü", "2 - Zayıf", "3 - Orta", "4 - İyi", "5 - Çok iyi"};
    // Added from 5 down to 1, so the first and default item is 5. The item data is the integer
    // sent as "rating", and ratingTexts[value - 1] is the fallback text for key feedback.rating.N.
    for (int value = 5; value >= 1; --value) {
        m_rating->addItem(translate(QStringLiteral("feedback.rating.%1").arg(value),
                                    QString::fromUtf8(ratingTexts[value - 1])),
                          value);
    }
    layout->addWidget(m_rating);
    layout->addSpacing(10);

    addLabel(translate(QStringLiteral("feedback.message"), QStringLiteral("Mesaj")));
    m_message = new QPlainTextEdit(this);
    m_message->setPlaceholderText(
        translate(QStringLiteral("feedback.messageHint"),
                  QStringLiteral("Deneyiminizi, sorununuzu veya önerilerinizi yazın...")));
    // Tall enough for four lines of text plus 16 px.
    m_message->setFixedHeight(m_message->fontMetrics().lineSpacing() * 4 + 16);
    layout->addWidget(m_message);
    m_counter = plainLabel(QStringLiteral("0/%1").arg(kMaxMessageLength), this,
                           QStringLiteral("font-size: 11px;"));
    layout->addWidget(m_counter, 0, Qt::AlignRight);
    connect(m_message, &QPlainTextEdit::textChanged, this, [this] { limitMessage(); });
    layout->addSpacing(12);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    m_cancel =
        new QPushButton(translate(QStringLiteral("common.cancel"), QStringLiteral("İptal")), this);
    m_cancel->setFlat(true);
    m_send =
        new FilledButton(translate(QStringLiteral("common.send"), QStringLiteral("Gönder")), this);
    m_send->setDefault(true);
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    actions->addWidget(m_cancel);
    actions->addWidget(m_send);
    layout->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (Route* route = Route::of(this)) {
            route->dismiss();
        }
    });
    connect(m_send, &QPushButton::clicked, this, [this] {
        // The task holds only a QPointer, so a dialog destroyed before the task runs is never
        // touched.
        startTask([self = QPointer<FeedbackDialog>(this)]() -> QCoro::Task<> {
            if (self) {
                co_await self->submitFeedback();
            }
        });
    });
}

void FeedbackDialog::limitMessage() {
    QString text = m_message->toPlainText();
    // Worked cases: if the last accepted text had 998 units and a 5-unit paste makes 1003, the
    // text is cut to 1000. If it already had 1000 and one more is typed, the previous text is
    // restored.
    if (text.size() > kMaxMessageLength) {
        // At the limit an insertion is refused; a longer paste below it is cut to fit.
        text = m_lastMessage.size() >= kMaxMessageLength ? m_lastMessage
                                                         : cutTo(text, kMaxMessageLength);
        // Keeps setPlainText from emitting textChanged and re-entering this method.
        const QSignalBlocker blocker(m_message);
        m_message->setPlainText(text);
        m_message->moveCursor(QTextCursor::End);
    }
    // Records the accepted text, which decides the next over-limit case. The counter shows UTF-16
    // units, the same measure as the limit.
    m_lastMessage = text;
    m_counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(kMaxMessageLength));
}

QByteArray FeedbackDialog::requestBody(const QString& message) const {
    WireJson body;
    body["category"] = toStd(m_category->currentData().toString());
    body["message"] = toStd(message);
    body["rating"] = m_rating->currentData().toInt();
    body["platform"] = kPlatformName;
    body["appVersion"] = toStd(appVersion());
    return toWire(body);
}

void FeedbackDialog::setSending(bool sending) {
    // Both buttons are locked while posting, so Cancel cannot dismiss mid-post and Send cannot
    // post twice.
    m_sending = sending;
    m_cancel->setEnabled(!sending);
    m_send->setEnabled(!sending);
    m_send->setText(
        sending ? translate(QStringLiteral("common.sending"), QStringLiteral("Gönderiliyor..."))
                : translate(QStringLiteral("common.send"), QStringLiteral("Gönder")));
}

QCoro::Task<> FeedbackDialog::submitFeedback() {
    const QString message = m_message->toPlainText().trimmed();
    // Measured after trimming, so five spaces count as empty. Nothing is posted, and the buttons
    // stay enabled.
    if (message.size() < kMinMessageLength) {
        showSnackbar(this, translate(QStringLiteral("feedback.minLength"),
                                     QStringLiteral("Lütfen en az 5 karakter açıklama yazın.")));
        co_return;
    }
    setSending(true);
    QPointer<FeedbackDialog> self(this);
    // Captured before the await, so the success snackbar can reach the window after the dialog is
    // dismissed; a window gone by then makes showSnackbar do nothing.
    QPointer<QWidget> host(window());
    const QByteArray body = requestBody(message);
    // Held by the coroutine frame, so the client outlives the suspended post.
    std::shared_ptr<ApiClient> client(createApiClient());
    bool sent = false;
    try {
        const QString path = QStringLiteral("/api/feedback");
        co_await client->post(path, body);
        sent = true;
    } catch (const ApiError& error) {
        // The answer's body is not read: a 2xx that is not JSON is still a success.
        sent = error.kind() == ApiError::Kind::Decode;
    } catch (...) {
        // Any other exception restores the buttons of a living dialog and is rethrown to the task.
        if (self) {
            self->setSending(false);
        }
        throw;
    }
    // If the dialog was destroyed during the post, no snackbar is shown for either outcome.
    if (!self) {
        co_return;
    }
    if (sent) {
        if (Route* route = Route::of(self)) {
            route->dismiss();
        }
        showSnackbar(host, translate(QStringLiteral("feedback.success"),
                                     QStringLiteral("Geri bildiriminiz alındı. Teşekkür ederiz.")));
    } else {
        // On failure the dialog stays open with its text, ready to be sent again.
        showSnackbar(self, translate(QStringLiteral("feedback.error"),
                                     QStringLiteral("Geri bildirim gönderilemedi. Lütfen tekrar "
                                                    "deneyin.")));
    }
    // Checked again, since dismissing the route and showing the snackbar come between the two
    // checks.
    if (self) {
        self->setSending(false);
    }
}

QCoro::Task<> showFeedbackDialog(QWidget* context) {
    Navigator* navigator = Navigator::rootOf(context);
    // With no root navigator, no dialog is created.
    if (!navigator) {
        co_return;
    }
    // Created without a parent and handed to the navigator's modal. The task ends when the
    // showModal await completes.
    auto* dialog = new FeedbackDialog;
    co_await navigator->showModal(dialog);
}

} // namespace kivo
