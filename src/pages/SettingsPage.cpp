/*
 * Builds the settings section inside a vertical scroll area: a general card with the update-check
 * button and a two-segment picker for the toast corner, and an info card with the version. The
 * picker's state lives in m_placement, and showPlacement is the one place that turns it into check
 * state, icons and styles. It runs after the stored value loads, from the theme-switch handler,
 * and on every press. A press on a new corner goes through segmentPressed to
 * onToastPlacementChanged, which updates the view before storing. Language changes reach
 * retranslate through changeEvent.
 */
#include "pages/SettingsPage.h"

#include "core/Async.h"
#include "core/LocalizationService.h"
#include "pages/PageKit.h"
#include "ui/Controls.h"
#include "ui/LineIcons.h"
#include "ui/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

// Gives #RRGGBB with any alpha dropped, for use inside style sheets.
QString colorName(const QColor& color) {
    return color.name(QColor::HexRgb);
}
} // namespace

SettingsPage::SettingsPage(std::function<void()> onCheckForUpdate, QWidget* parent)
    : QWidget(parent), m_onCheckForUpdate(std::move(onCheckForUpdate)) {
    setObjectName(QStringLiteral("settingsPage"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Resizable so the inner widget follows the area's width; with the horizontal bar off, only
    // vertical scrolling is possible.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto* viewport = new QWidget;
    viewport->setAutoFillBackground(false);
    scroll->setWidget(viewport);
    // The inner widget and the scroll viewport both stay unfilled so the page's own background
    // shows behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    auto* centring = new QHBoxLayout(viewport);
    centring->setContentsMargins(24, 24, 24, 24);
    // Centred, and as wide as it may be: centring alone shrinks it to what its cards need.
    auto* content = new FillingColumn(viewport);
    content->setMaximumWidth(kMaxContentWidth);
    centring->addWidget(content, 1, Qt::AlignTop | Qt::AlignHCenter);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // General settings.
    auto* general = new QWidget;
    auto* generalColumn = new QVBoxLayout(general);
    generalColumn->setContentsMargins(0, 0, 0, 0);
    generalColumn->setSpacing(0);
    m_description = new QLabel(general);
    m_description->setWordWrap(true);
    // Rich text so the line-height div set in retranslate takes effect.
    m_description->setTextFormat(Qt::RichText);
    generalColumn->addWidget(m_description);
    generalColumn->addSpacing(14);

    m_checkButton = new QPushButton(lineQIcon(LineIcon::update, Qt::white, 20), QString(), general);
    m_checkButton->setObjectName(QStringLiteral("checkNowButton"));
    m_checkButton->setMinimumSize(230, 44);
    m_checkButton->setCursor(Qt::PointingHandCursor);
    m_checkButton->setStyleSheet(
        QStringLiteral("QPushButton { color: white; font-weight: 600; border: none;"
                       " border-radius: 12px; padding: 0 18px;"
                       " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 %1,"
                       " stop:1 %2); }")
            .arg(colorName(colors::accent), colorName(colors::accentSecond)));
    // The callback may be empty; a press then does nothing.
    connect(m_checkButton, &QPushButton::clicked, this, [this] {
        if (m_onCheckForUpdate) {
            m_onCheckForUpdate();
        }
    });
    generalColumn->addWidget(m_checkButton, 0, Qt::AlignLeft);
    generalColumn->addSpacing(22);
    generalColumn->addWidget(plainLabel(QStringLiteral("Bildirim Konumu"), general,
                                        QStringLiteral("font-size: 15px; font-weight: 600;")));
    generalColumn->addSpacing(6);
    m_placementText = plainLabel(
        QStringLiteral("Uygulama ici toast mesajlarinin ekranda gorunecegi konumu secin."),
        general);
    m_placementText->setWordWrap(true);
    generalColumn->addWidget(m_placementText);
    generalColumn->addSpacing(12);

    auto* segments = new QWidget(general);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // Each segment is a checkable tool button that reports its own placement to segmentPressed.
    // The order of the two calls below puts topRight on the left, which the first-segment styling
    // in showPlacement relies on.
    auto makeSegment = [this, segments, segmentRow](ToastPlacement placement, const QString& label,
                                                    const char* name) {
        auto* button = new QToolButton(segments);
        button->setObjectName(QLatin1StringView(name));
        button->setText(label);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(18, 18));
        button->setMinimumHeight(40);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this,
                [this, placement] { segmentPressed(placement); });
        segmentRow->addWidget(button);
        return button;
    };
    m_topRight = makeSegment(ToastPlacement::topRight, QStringLiteral("Sag Ust"), "segTopRight");
    m_bottomRight =
        makeSegment(ToastPlacement::bottomRight, QStringLiteral("Sag Alt"), "segBottomRight");
    generalColumn->addWidget(segments, 0, Qt::AlignLeft);

    m_generalCard =
        new SectionCard(QString(), lineQIcon(LineIcon::settings, colors::accent), general, content);
    column->addWidget(m_generalCard);

    // Application information.
    auto* info = new QWidget;
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(0, 0, 0, 0);
    m_versionLabel = plainLabel(QString(), info);
    infoRow->addWidget(m_versionLabel);
    infoRow->addStretch(1);
    QLabel* version =
        plainLabel(QStringLiteral("v1.2.17"), info, QStringLiteral("font-weight: 700;"));
    version->setObjectName(QStringLiteral("versionText"));
    infoRow->addWidget(version);
    m_infoCard =
        new SectionCard(QString(), lineQIcon(LineIcon::info, colors::accent), info, content);
    column->addWidget(m_infoCard);
    column->addStretch(1);

    // Runs only after every widget it writes to exists; called earlier it would dereference a null
    // member.
    retranslate();
    // The muted label colour and the unselected icons' colour both come from the current theme, so
    // both are redone here.
    onThemeSwitch(this, [this] {
        const QString muted = QStringLiteral("color: %1;").arg(colorName(mutedText(this)));
        for (QLabel* label : {m_description, m_placementText, m_versionLabel}) {
            label->setStyleSheet(muted);
        }
        showPlacement();
    });
    // Until the stored corner arrives, the picker shows the default, topRight. The QPointer lets
    // the task see that the page was destroyed while it waited and leave it alone.
    QPointer<SettingsPage> self(this);
    startTask([self]() -> QCoro::Task<> {
        const ToastPlacement stored = co_await getToastPlacement();
        if (self) {
            self->m_placement = stored;
            self->showPlacement();
        }
    });
}

void SettingsPage::retranslate() {
    // The translation is HTML-escaped before it goes into the rich-text div, so characters such as
    // < or & in it show as text.
    m_description->setText(
        QStringLiteral("<div style=\"line-height:145%\">%1</div>")
            .arg(translate(QStringLiteral("settings.general.updateDescription"),
                           QStringLiteral("Masaüstü güncelleme kontrolü otomatik olarak her 15 "
                                          "dakikada bir çalışır."))
                     .toHtmlEscaped()));
    m_checkButton->setText(
        translate(QStringLiteral("settings.general.checkNow"), QStringLiteral("Şimdi kontrol et")));
    m_generalCard->setTitle(
        translate(QStringLiteral("settings.general.title"), QStringLiteral("Genel Ayarlar")));
    m_infoCard->setTitle(
        translate(QStringLiteral("settings.appInfo.title"), QStringLiteral("Uygulama Bilgisi")));
    m_versionLabel->setText(
        translate(QStringLiteral("settings.appInfo.versionLabel"), QStringLiteral("Sürüm")));
}

void SettingsPage::changeEvent(QEvent* event) {
    // The base class handles the event first; only a language change retranslates.
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Any value other than topRight maps to the bottom-right button.
QToolButton* SettingsPage::segment(ToastPlacement placement) const {
    return placement == ToastPlacement::topRight ? m_topRight : m_bottomRight;
}

void SettingsPage::showPlacement() {
    const QColor text = ThemeState::instance().target().text;
    // Example: with m_placement bottomRight, the left segment is unchecked with a north-east arrow
    // in the theme text colour on a transparent background, while the right one is checked with an
    // accent check icon on the tinted background.
    for (const auto placement : {ToastPlacement::topRight, ToastPlacement::bottomRight}) {
        QToolButton* button = segment(placement);
        const bool selected = placement == m_placement;
        // Setting the check state here also undoes the toggle that a click on a checkable button
        // makes by itself.
        button->setChecked(selected);
        const LineIcon icon = selected                                ? LineIcon::check
                              : placement == ToastPlacement::topRight ? LineIcon::northEast
                                                                      : LineIcon::southEast;
        button->setIcon(lineQIcon(icon, selected ? colors::accent : text, 18));
        // The two segments read as one pill. The left keeps its left corners rounded and drops its
        // right border so the shared edge is drawn once; the right keeps its right corners
        // rounded.
        const bool first = placement == ToastPlacement::topRight;
        button->setStyleSheet(
            QStringLiteral("QToolButton { padding: 0 16px; border: 1px solid %1;"
                           " border-%2-radius: 20px; border-%3-radius: 20px; %4 background: %5; }")
                .arg(colorName(colors::outline),
                     first ? QStringLiteral("top-left") : QStringLiteral("top-right"),
                     first ? QStringLiteral("bottom-left") : QStringLiteral("bottom-right"),
                     first ? QStringLiteral("border-right: none;") : QString(),
                     selected ? QStringLiteral("rgba(249, 68, 58, 46)")
                              : QStringLiteral("transparent")));
    }
}

void SettingsPage::segmentPressed(ToastPlacement placement) {
    if (placement == m_placement) {
        // The selection can never be emptied: a press on the chosen segment keeps it.
        showPlacement();
        return;
    }
    // A new corner is applied in a task; the QPointer check guards against the page having been
    // destroyed by the time the task body runs.
    startTask([self = QPointer<SettingsPage>(this), placement]() -> QCoro::Task<> {
        if (self) {
            co_await self->onToastPlacementChanged(placement);
        }
    });
}

QCoro::Task<> SettingsPage::onToastPlacementChanged(ToastPlacement placement) {
    // The view changes before the store is written, so the picker answers at once even if storing
    // is slow.
    m_placement = placement;
    showPlacement();
    QPointer<SettingsPage> self(this);
    co_await setToastPlacement(placement);
    // The page can be destroyed while the store is written; the task then returns without a toast.
    if (!self) {
        co_return;
    }
    // Raised only after the new value is stored, to confirm the chosen corner.
    showToast(this,
              placement == ToastPlacement::topRight
                  ? QStringLiteral("Toast konumu sag ust olarak guncellendi.")
                  : QStringLiteral("Toast konumu sag alt olarak guncellendi."),
              ToastType::success);
}

} // namespace kivo
