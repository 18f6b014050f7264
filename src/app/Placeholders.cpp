#include "app/Placeholders.h"

#include "app/ScaffoldPages.h"
#include "ui/Navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace kivo {

MainShellPlaceholder::MainShellPlaceholder(int generation, bool isDark,
                                           std::function<void()> onToggleTheme, QWidget* parent)
    : QWidget(parent), m_generation(generation), m_isDark(isDark), m_toggle(new QPushButton(this)),
      m_host(new QPushButton(QStringLiteral("Ekranimi Paylas"), this)), m_code(new QLineEdit(this)),
      m_password(new QLineEdit(this)), m_connect(new QPushButton(QStringLiteral("Baglan"), this)),
      m_message(new QLabel(this)) {
    setObjectName(QStringLiteral("mainShell-%1").arg(generation));
    setAutoFillBackground(true);
    auto* title = new QLabel(QStringLiteral("Kivo Desktop"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    m_toggle->setObjectName(QStringLiteral("themeToggle"));
    m_toggle->setCursor(Qt::PointingHandCursor);
    connect(m_toggle, &QPushButton::clicked, this, [onToggleTheme = std::move(onToggleTheme)] {
        if (onToggleTheme) {
            onToggleTheme();
        }
    });

    m_host->setObjectName(QStringLiteral("scaffoldHost"));
    m_host->setCursor(Qt::PointingHandCursor);
    connect(m_host, &QPushButton::clicked, this, &MainShellPlaceholder::openHostPage);

    m_code->setObjectName(QStringLiteral("scaffoldCode"));
    m_code->setPlaceholderText(QStringLiteral("1 234 567"));
    m_code->setMaxLength(9);
    m_code->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 ]*")), m_code));
    m_password->setObjectName(QStringLiteral("scaffoldPassword"));
    m_password->setPlaceholderText(QStringLiteral("0000"));
    m_password->setMaxLength(4);
    m_password->setEchoMode(QLineEdit::Password);
    m_code->setFixedWidth(140);
    m_password->setFixedWidth(90);
    m_connect->setObjectName(QStringLiteral("scaffoldConnect"));
    m_connect->setCursor(Qt::PointingHandCursor);
    connect(m_connect, &QPushButton::clicked, this, &MainShellPlaceholder::openViewer);
    connect(m_code, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, &MainShellPlaceholder::openViewer);
    m_message->setObjectName(QStringLiteral("scaffoldMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->hide();

    auto* formRow = new QWidget(this);
    auto* form = new QHBoxLayout(formRow);
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(new QLabel(QStringLiteral("Kod"), formRow));
    form->addWidget(m_code);
    form->addSpacing(8);
    form->addWidget(new QLabel(QStringLiteral("Sifre"), formRow));
    form->addWidget(m_password);
    form->addSpacing(8);
    form->addWidget(m_connect);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_toggle, 0, Qt::AlignHCenter);
    layout->addSpacing(32);
    layout->addWidget(m_host, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(formRow, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setDark(isDark);
}

QString MainShellPlaceholder::enteredCode() const {
    QString digits;
    for (const QChar c : m_code->text()) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits.append(c);
        }
    }
    return digits;
}

QString MainShellPlaceholder::enteredPassword() const {
    return m_password->text().trimmed();
}

void MainShellPlaceholder::showMessage(const QString& text) {
    m_message->setText(text);
    m_message->setVisible(!text.isEmpty());
}

void MainShellPlaceholder::openHostPage() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const ScaffoldOpening opening = makeHostScaffold();
    showMessage(opening.error);
    if (opening.page) {
        navigator->push(opening.page);
    }
}

void MainShellPlaceholder::openViewer() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const QString code = enteredCode();
    const QString password = enteredPassword();
    if (code.size() != 7 || password.isEmpty()) {
        showMessage(QStringLiteral("Kod ve sifre giriniz!"));
        return;
    }
    const ScaffoldOpening opening = makeViewerScaffold(code, password);
    showMessage(opening.error);
    if (opening.page) {
        m_password->clear();
        navigator->push(opening.page);
    }
}

void MainShellPlaceholder::setDark(bool isDark) {
    m_isDark = isDark;
    m_toggle->setText(isDark ? QStringLiteral("Acik tema") : QStringLiteral("Koyu tema"));
}

DetachedViewerPlaceholder::DetachedViewerPlaceholder(DetachedSession session, QWidget* parent)
    : QWidget(parent), m_session(std::move(session)) {
    setObjectName(QStringLiteral("detached-") + m_session.id);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0x0A, 0x0A, 0x0A));
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    auto* title = new QLabel(QStringLiteral("Viewer ") + m_session.code, this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title, 1, Qt::AlignCenter);
}

} // namespace kivo
