/*
 * Builds a modal, scrollable dialog that edits one tab's ConnectionSettings live. While the
 * content is built, each switch, slider and segment row is recorded in a typed field list, along
 * with a function that reads its value from the working settings, plus label-update closures. A
 * user edit goes through change(): it copies m_working with the edit applied, reports the copy to
 * the callback with the tab id, then redraws. redraw pushes m_working back into every control
 * under m_redrawing, so the widget signals it causes are not taken as new edits. buildContent must
 * therefore run before the first redraw.
 */
#include "remote/views/ConnectionSettingsDialog.h"

#include "remote/SessionCode.h"
#include "ui/Controls.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace kivo {

namespace {

constexpr int kContentWidth = 620;

// Fixed-point with two decimals, so 1.2 shows as "1.20" and slider labels keep a constant width.
QString twoDecimals(double value) {
    return QString::number(value, 'f', 2);
}

// An on/off switch drawn as a pill with a knob, in the accent colour when on.
class SwitchButton : public QAbstractButton {
public:
    explicit SwitchButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override { return {46, 26}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With the 46x26 hint the track is 44x20, fully rounded, and the knob is 16 pixels across.
        const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? colors::accent : QColor(0x55, 0x55, 0x5A));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        // Worked example at 46x26: the track spans x 1 to 45, so the knob sits at x 27 when on and
        // x 3 when off, 2 pixels from either end.
        const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(QLatin1StringView(objectName));
    return label;
}

} // namespace

// A slider maps integer positions 0..steps linearly onto min..max; read is what redraw uses to
// place the slider back from the settings.
struct ConnectionSettingsDialog::SliderField {
    QSlider* slider = nullptr;
    double min = 0;
    double max = 1;
    int steps = 1;
    std::function<double(const ConnectionSettings&)> read;
};

struct ConnectionSettingsDialog::SegmentField {
    QButtonGroup* group = nullptr;
    std::function<int(const ConnectionSettings&)> selected;
};

// A pointer to a bool member of ConnectionSettings, so one generic loop can read and write every
// switch.
struct ConnectionSettingsDialog::SwitchField {
    QAbstractButton* button = nullptr;
    bool ConnectionSettings::*field = nullptr;
};

ConnectionSettingsDialog::ConnectionSettingsDialog(QString tabId, const QString& code,
                                                   std::optional<ConnectionSettings> settings,
                                                   UpdateTabSettings onChange, QWidget* parent)
    : QDialog(parent), m_tabId(std::move(tabId)), m_onChange(std::move(onChange)),
      m_working(settings.value_or(defaultConnectionSettings())) {
    const QString title = QStringLiteral("Baglanti Ayarlari (%1)").arg(formatSessionCode(code));
    setWindowTitle(title);
    setModal(true);
    setObjectName(QStringLiteral("connectionSettingsDialog"));
    setStyleSheet(QStringLiteral(
        "#connectionSettingsDialog { background: #17171B; }"
        "QLabel { color: #E6E6EA; font-size: 13px; }"
        "QLabel#dialogTitle { font-size: 18px; font-weight: 600; color: white; }"
        "QLabel[role=\"section\"] { font-size: 15px; font-weight: 600; color: #F9443A;"
        " padding-top: 6px; }"
        "QLabel[role=\"explanation\"] { color: #9A9AA3; font-size: 12px; }"
        "QLabel[role=\"value\"] { color: #F9443A; font-weight: 600; }"
        "QWidget#settingsContent { background: #17171B; }"
        "QFrame[role=\"card\"] { background: #222228; border: 1px solid #2E2E36;"
        " border-radius: 12px; }"
        "QPushButton[role=\"segment\"] { background: #2A2A31; color: #D0D0D6; border: 1px solid"
        " #3A3A43; padding: 7px 12px; font-size: 13px; }"
        "QPushButton[role=\"segment\"]:checked { background: #F9443A; color: white;"
        " border-color: #F9443A; }"
        "QSlider::groove:horizontal { height: 4px; background: #3A3A43; border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: #F9443A; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: white; width: 16px; margin: -6px 0;"
        " border-radius: 8px; }"
        "QScrollArea { border: none; background: #17171B; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(12);
    auto* heading = plainLabel(title, "dialogTitle", this);
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildContent());
    // The 18 extra pixels beyond the fixed content width leave room for the vertical scroll bar,
    // since horizontal scrolling is turned off.
    scroll->setFixedWidth(kContentWidth + 18);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    auto* close = new GradientButton(
        140, QStringLiteral("Kapat"), false, std::nullopt, [this] { accept(); }, this);
    close->setObjectName(QStringLiteral("closeButton"));
    actions->addWidget(close);
    layout->addLayout(actions);

    // 620 + 58 = 678 pixels: the 638-pixel scroll area plus the 20-pixel left and right margins.
    resize(kContentWidth + 58, 720);
    // Brings every control created by buildContent to the starting settings; it must come after
    // buildContent, which fills the field lists.
    redraw();
}

ConnectionSettingsDialog::~ConnectionSettingsDialog() {
    // The field records are plain heap structs outside Qt's parent ownership, so they are freed
    // here. The widgets they point to belong to the dialog's widget tree.
    qDeleteAll(m_sliders);
    qDeleteAll(m_segments);
    qDeleteAll(m_switches);
}

QWidget* ConnectionSettingsDialog::section(const QString& title) {
    // Created without a parent; buildContent's column layout reparents it when the card is added.
    auto* card = new QFrame();
    card->setProperty("role", QStringLiteral("card"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 12, 16, 14);
    layout->setSpacing(8);
    auto* label = plainLabel(title, "sectionTitle", card);
    label->setProperty("role", QStringLiteral("section"));
    layout->addWidget(label);
    return card;
}

void ConnectionSettingsDialog::addSwitch(QWidget* parent, const QString& name, const QString& title,
                                         const QString& explanation,
                                         bool ConnectionSettings::*field) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(plainLabel(title, "switchTitle", row));
    auto* hint = plainLabel(explanation, "switchExplanation", row);
    hint->setProperty("role", QStringLiteral("explanation"));
    hint->setWordWrap(true);
    texts->addWidget(hint);
    layout->addLayout(texts, 1);
    auto* toggle = new SwitchButton(row);
    toggle->setObjectName(QStringLiteral("switch.") + name);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    // The parent must already have a layout, which every card from section() has.
    parent->layout()->addWidget(row);
    m_switches.append(new SwitchField{toggle, field});
    // toggled also fires when redraw calls setChecked, so the m_redrawing check keeps redraws from
    // becoming edits.
    connect(toggle, &QAbstractButton::toggled, this, [this, field](bool on) {
        if (!m_redrawing) {
            change([field, on](ConnectionSettings& s) { s.*field = on; });
        }
    });
}

namespace {

// Scrolling over the dialog must not change a setting on the way: a slider takes the wheel
// only once the user gave it the focus; otherwise the wheel scrolls the dialog.
class FocusedWheelSlider final : public QSlider {
public:
    FocusedWheelSlider(Qt::Orientation orientation, QWidget* parent)
        : QSlider(orientation, parent) {
        // StrongFocus lets a click or Tab give the slider focus. A wheel event alone does not, so
        // scrolling past an unfocused slider never moves it.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (!hasFocus()) {
            // Ignoring the event passes it up to the parent widgets, where the scroll area turns
            // it into scrolling.
            event->ignore();
            return;
        }
        QSlider::wheelEvent(event);
    }
};

} // namespace

void ConnectionSettingsDialog::addSlider(QWidget* parent, const QString& name, double min,
                                         double max, int steps,
                                         std::function<double(const ConnectionSettings&)> read,
                                         std::function<void(ConnectionSettings&, double)> write,
                                         std::function<QString(double)> title,
                                         std::function<QString(double)> valueLabel) {
    auto* titleLabel = plainLabel(QString(), "sliderTitle", parent);
    titleLabel->setObjectName(QStringLiteral("title.") + name);
    parent->layout()->addWidget(titleLabel);
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* slider = new FocusedWheelSlider(Qt::Horizontal, row);
    slider->setObjectName(QStringLiteral("slider.") + name);
    // The slider runs in integer steps 0..steps, one step per page, and is mapped to min..max here
    // and in redraw.
    slider->setRange(0, steps);
    slider->setPageStep(1);
    layout->addWidget(slider, 1);
    auto* value = plainLabel(QString(), "sliderValue", row);
    value->setObjectName(QStringLiteral("value.") + name);
    value->setProperty("role", QStringLiteral("value"));
    value->setMinimumWidth(64);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(value);
    parent->layout()->addWidget(row);

    m_sliders.append(new SliderField{slider, min, max, steps, read});
    // Labels are recomputed from the settings value rather than the slider position, so a stored
    // value between steps still shows exactly.
    m_labelUpdates.append([this, titleLabel, value, read, title, valueLabel] {
        const double current = read(m_working);
        titleLabel->setText(title(current));
        value->setText(valueLabel(current));
    });
    connect(slider, &QSlider::valueChanged, this, [this, min, max, steps, write](int position) {
        if (m_redrawing) {
            return;
        }
        // Example for targetFps (15..60, 9 steps): position 3 gives 15 + 45 * 3 / 9 = 30.
        const double v = min + (max - min) * position / steps;
        change([&write, v](ConnectionSettings& s) { write(s, v); });
    });
}

QButtonGroup*
ConnectionSettingsDialog::addSegments(QWidget* parent, const QString& name,
                                      const QStringList& labels,
                                      std::function<int(const ConnectionSettings&)> selected,
                                      std::function<void(ConnectionSettings&, int)> choose) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* group = new QButtonGroup(row);
    group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels[i], row);
        button->setCheckable(true);
        button->setProperty("role", QStringLiteral("segment"));
        // Button ids equal label indexes, so the selected and choose functions work in those
        // indexes.
        button->setObjectName(QStringLiteral("segment.%1.%2").arg(name).arg(i));
        button->setCursor(Qt::PointingHandCursor);
        group->addButton(button, i);
        layout->addWidget(button, 1);
    }
    parent->layout()->addWidget(row);
    m_segments.append(new SegmentField{group, selected});
    connect(group, &QButtonGroup::idClicked, this, [this, choose](int id) {
        // idClicked reports only user clicks; the id check drops the -1 a button group uses for a
        // button without an id.
        if (!m_redrawing && id >= 0) {
            change([&choose, id](ConnectionSettings& s) { choose(s, id); });
        }
    });
    return group;
}

QWidget* ConnectionSettingsDialog::buildContent() {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setFixedWidth(kContentWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    using S = ConnectionSettings;

    QWidget* profile = section(QStringLiteral("Profil"));
    addSegments(
        profile, QStringLiteral("profile"),
        {QStringLiteral("Hizli"), QStringLiteral("Dengeli"), QStringLiteral("Kalite")},
        [](const S& s) { return static_cast<int>(profileOf(s)); },
        [](S& s, int id) {
            // One profile click rewrites several settings at once; the redraw after change() moves
            // the other sliders and switches to match.
            s = applyQualityProfile(s, static_cast<ConnectionQualityProfile>(id));
        });
    column->addWidget(profile);

    QWidget* quality = section(QStringLiteral("Kalite / Bant Genisligi"));
    addSwitch(quality, QStringLiteral("adaptiveQuality"), QStringLiteral("Adaptif Kalite"),
              QStringLiteral("Baglanti kosullarina gore kaliteyi dinamik ayarla"),
              &S::adaptiveQuality);
    addSlider(
        quality, QStringLiteral("targetFps"), 15, 60, 9,
        [](const S& s) { return double(s.targetFps); },
        [](S& s, double v) { s.targetFps = static_cast<int>(std::round(v / 5.0) * 5); },
        [](double v) { return QStringLiteral("Hedef FPS (%1)").arg(static_cast<int>(v)); },
        [](double v) { return QString::number(static_cast<int>(v)); });
    addSlider(
        quality, QStringLiteral("resolutionScale"), 0.4, 1.0, 6,
        [](const S& s) { return s.resolutionScale; }, [](S& s, double v) { s.resolutionScale = v; },
        [](double v) {
            return QStringLiteral("Cozunurluk Olcegi (%1%)").arg(std::lround(v * 100));
        },
        [](double v) { return QStringLiteral("%1%").arg(std::lround(v * 100)); });
    column->addWidget(quality);

    QWidget* input = section(QStringLiteral("Girdi Kontrolu"));
    addSlider(
        input, QStringLiteral("pointerSpeed"), 0.7, 1.7, 10,
        [](const S& s) { return s.pointerSpeed; }, [](S& s, double v) { s.pointerSpeed = v; },
        [](double v) { return QStringLiteral("Fare Hiz (%1x)").arg(twoDecimals(v)); },
        [](double v) { return twoDecimals(v) + QLatin1Char('x'); });
    addSlider(
        input, QStringLiteral("relativePointerSensitivity"), 0.2, 2.5, 23,
        [](const S& s) { return s.relativePointerSensitivity; },
        [](S& s, double v) { s.relativePointerSensitivity = v; },
        [](double v) { return QStringLiteral("Nispi Fare Hassasiyeti (%1x)").arg(twoDecimals(v)); },
        [](double v) { return twoDecimals(v) + QLatin1Char('x'); });
    addSlider(
        input, QStringLiteral("scrollSensitivity"), 0.2, 3.0, 28,
        [](const S& s) { return s.scrollSensitivity; },
        [](S& s, double v) { s.scrollSensitivity = v; },
        [](double v) { return QStringLiteral("Tekerlek Hassasiyeti (%1x)").arg(twoDecimals(v)); },
        [](double v) { return twoDecimals(v) + QLatin1Char('x'); });
    addSwitch(input, QStringLiteral("relativeMouseMode"), QStringLiteral("Nispi Fare Modu"),
              QStringLiteral("Ozellikle oyunlarda daha dogal fare hareketi saglar"),
              &S::relativeMouseMode);
    addSwitch(input, QStringLiteral("suppressLocalShortcuts"),
              QStringLiteral("Yerel Kisayollari Bastir"),
              QStringLiteral("Ctrl/Alt/Shift kombinasyonlarini yerelde engelle"),
              &S::suppressLocalShortcuts);
    column->addWidget(input);

    QWidget* files = section(QStringLiteral("Pano ve Dosya"));
    addSwitch(files, QStringLiteral("autoAcceptFiles"), QStringLiteral("Dosya Otomatik Kabul"),
              QStringLiteral("Boyut limiti uygunsa gelen dosyalari otomatik kabul et"),
              &S::autoAcceptFiles);
    addSlider(
        files, QStringLiteral("maxFileSizeMb"), 10, 1024, 101,
        [](const S& s) { return double(s.maxFileSizeMb); },
        [](S& s, double v) { s.maxFileSizeMb = static_cast<int>(std::lround(v)); },
        [](double v) {
            return QStringLiteral("Maksimum Dosya Boyutu (%1 MB)").arg(std::lround(v));
        },
        [](double v) { return QStringLiteral("%1 MB").arg(std::lround(v)); });
    auto* clipboardLine = plainLabel(QString(), "clipboardModeLine", files);
    files->layout()->addWidget(clipboardLine);
    m_labelUpdates.append([this, clipboardLine] {
        static const QStringList names{QStringLiteral("Kapali"), QStringLiteral("Cift Yon"),
                                       QStringLiteral("Host -> Viewer"),
                                       QStringLiteral("Viewer -> Host")};
        // QStringList::value returns an empty string for an out-of-range mode, so an unknown value
        // leaves only the prefix.
        clipboardLine->setText(QStringLiteral("Pano Modu: ") +
                               names.value(static_cast<int>(m_working.clipboardSyncMode)));
    });
    addSegments(
        files, QStringLiteral("clipboard"),
        {QStringLiteral("Kapali"), QStringLiteral("Cift Yon"), QStringLiteral("Host->Viewer"),
         QStringLiteral("Viewer->Host")},
        [](const S& s) { return static_cast<int>(s.clipboardSyncMode); },
        [](S& s, int id) { s.clipboardSyncMode = static_cast<ClipboardSyncMode>(id); });
    column->addWidget(files);

    QWidget* audio = section(QStringLiteral("Ses ve Oturum"));
    addSwitch(audio, QStringLiteral("audioEnabled"), QStringLiteral("Ses"),
              QStringLiteral("Uzak sistem sesini ac/kapat"), &S::audioEnabled);
    auto* audioLine = plainLabel(QString(), "audioProfileLine", audio);
    audio->layout()->addWidget(audioLine);
    // Static so the same three labels name both the profile line and the segment buttons, keeping
    // them in the same index order.
    static const QStringList audioLabels{QStringLiteral("Dusuk"), QStringLiteral("Orta"),
                                         QStringLiteral("Yuksek")};
    m_labelUpdates.append([this, audioLine] {
        audioLine->setText(QStringLiteral("Ses Profili: ") +
                           audioLabels.value(static_cast<int>(m_working.audioQuality)));
    });
    addSegments(
        audio, QStringLiteral("audio"), audioLabels,
        [](const S& s) { return static_cast<int>(s.audioQuality); },
        [](S& s, int id) { s.audioQuality = static_cast<AudioQualityProfile>(id); });
    addSwitch(audio, QStringLiteral("autoReconnect"), QStringLiteral("Otomatik Yeniden Baglan"),
              QStringLiteral("Baglanti koparsa otomatik baglanmayi dene"), &S::autoReconnect);
    addSlider(
        audio, QStringLiteral("keepAliveSeconds"), 0, 60, 12,
        [](const S& s) { return double(s.keepAliveSeconds); },
        [](S& s, double v) { s.keepAliveSeconds = static_cast<int>(std::lround(v)); },
        [](double v) {
            return QStringLiteral("Keepalive Suresi (%1 sn, 0 = kapali)").arg(std::lround(v));
        },
        [](double v) { return QStringLiteral("%1 sn").arg(std::lround(v)); });
    column->addWidget(audio);

    QWidget* cursor = section(QStringLiteral("Imlec ve Gorunum"));
    addSwitch(cursor, QStringLiteral("showRemoteCursor"), QStringLiteral("Uzak Imlec Goster"),
              QStringLiteral("Viewer tarafinda imleci gor/gizle"), &S::showRemoteCursor);
    addSwitch(cursor, QStringLiteral("hideHostCursor"), QStringLiteral("Host Imlecini Gizle"),
              QStringLiteral("Host bilgisayardaki sistem imlecini gizle"), &S::hideHostCursor);
    column->addWidget(cursor);

    QWidget* scaling = section(QStringLiteral("Ekran Olcekleme"));
    addSegments(
        scaling, QStringLiteral("fit"), {QStringLiteral("Sigdir"), QStringLiteral("Doldur")},
        [](const S& s) { return s.fitContain ? 0 : 1; },
        [](S& s, int id) { s.fitContain = id == 0; });
    column->addWidget(scaling);
    column->addStretch(1);
    return content;
}

void ConnectionSettingsDialog::change(const std::function<void(ConnectionSettings&)>& edit) {
    // The edit is applied to a copy that replaces m_working, and the callback receives it with the
    // tab id before any widget is redrawn.
    m_working = m_working.copyWith(edit);
    if (m_onChange) {
        m_onChange(m_tabId, m_working);
    }
    // The redraw is needed even after a single-control edit, because labels and profile-linked
    // controls depend on the new values.
    redraw();
}

void ConnectionSettingsDialog::redraw() {
    // Every setValue and setChecked below fires the controls' signals. The flag makes their
    // handlers return, which prevents recursion into change() and stops a rounded slider position
    // from overwriting an exact stored value.
    m_redrawing = true;
    for (SliderField* field : std::as_const(m_sliders)) {
        // A value between steps (200 MB) shows at the nearest step; only a move writes.
        const double value = field->read(m_working);
        // Example: a stored 200 MB lands at (200 - 10) / 1014 * 101, about 18.93, so the slider
        // shows position 19. The clamp keeps out-of-range values at the ends.
        const double position = (value - field->min) / (field->max - field->min) * field->steps;
        field->slider->setValue(
            static_cast<int>(std::lround(std::clamp(position, 0.0, double(field->steps)))));
    }
    for (SegmentField* field : std::as_const(m_segments)) {
        // A selected id with no matching button leaves the group's current check as it is.
        if (QAbstractButton* button = field->group->button(field->selected(m_working))) {
            button->setChecked(true);
        }
    }
    for (SwitchField* field : std::as_const(m_switches)) {
        field->button->setChecked(m_working.*(field->field));
    }
    for (const auto& update : std::as_const(m_labelUpdates)) {
        update();
    }
    m_redrawing = false;
}

ConnectionSettingsDialog*
makeConnectionSettingsDialog(QWidget* parent, const QString& tabId, const QString& code,
                             std::optional<ConnectionSettings> settings,
                             ConnectionSettingsDialog::UpdateTabSettings updateTabSettings) {
    auto* dialog = new ConnectionSettingsDialog(tabId, code, std::move(settings),
                                                std::move(updateTabSettings), parent);
    // The dialog deletes itself when closed, so the caller must not keep or delete the pointer
    // after closing it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    return dialog;
}

} // namespace kivo
