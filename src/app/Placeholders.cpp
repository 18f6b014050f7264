#include "app/Placeholders.h"

#include "app/ScaffoldPages.h"
#include "app/SessionPages.h"
#include "remote/views/MultiConnectionPage.h"
#include "ui/Navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo {

MainShellPlaceholder::MainShellPlaceholder(int generation, bool isDark,
                                           std::function<void()> onToggleTheme, QWidget* parent)
    : QWidget(parent), m_generation(generation), m_isDark(isDark), m_toggle(new QPushButton(this)),
      m_host(new QPushButton(QStringLiteral("Ekranimi Paylas"), this)),
      m_join(new QPushButton(QStringLiteral("Bağlantıya Katıl"), this)),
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

    m_join->setObjectName(QStringLiteral("scaffoldJoin"));
    m_join->setCursor(Qt::PointingHandCursor);
    connect(m_join, &QPushButton::clicked, this, &MainShellPlaceholder::openWorkspace);
    m_message->setObjectName(QStringLiteral("scaffoldMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->hide();

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_toggle, 0, Qt::AlignHCenter);
    layout->addSpacing(32);
    layout->addWidget(m_host, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(m_join, 0, Qt::AlignHCenter);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    setDark(isDark);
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

void MainShellPlaceholder::openWorkspace() {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        return;
    }
    const WorkspaceOpening opening = makeMultiConnectionPage();
    showMessage(opening.error);
    if (opening.page) {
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
