// Texts that users and the server give (names, e-mail addresses): with breaks, tabs, markup,
// right-to-left script, emoji and 5,000 characters they stay plain, on one line where the
// view has one line, cut with an ellipsis, and never widen the view that holds them.

#include "PagesFixture.h"
#include "RunTask.h"
#include "pages/MainShell.h"
#include "pages/ProfilePage.h"
#include "pages/ShellTopBar.h"
#include "pages/VerifyEmailPage.h"
#include "ui/KivoApplication.h"

#include <QHelpEvent>
#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

using namespace kivo;

namespace {

bool hasBreakOrTab(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            return true;
        }
    }
    return false;
}

bool endsInHalfACharacter(const QString& text) {
    return !text.isEmpty() && text.back().isHighSurrogate();
}

QString longName() {
    QString name;
    while (name.size() < 5000) {
        name += QStringLiteral("Ayşe ");
    }
    return name.left(5000);
}

} // namespace

class TestUserTexts : public QObject {
    Q_OBJECT

    std::unique_ptr<test::PagesFixture> f;

    void signInAs(const QString& name, const QString& email) {
        f->users().addUser(email, name, QStringLiteral("sifre123"), true);
        const LoginResult result =
            test::runTask(f->store().login(email, QStringLiteral("sifre123")));
        QVERIFY(result.session);
    }

private Q_SLOTS:
    void init() { f = std::make_unique<test::PagesFixture>(); }
    void cleanup() { f.reset(); }

    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("pasted break") << QStringLiteral("Ayşe\nYılmaz");
        QTest::newRow("windows break and tab") << QStringLiteral("Ayşe\r\n\tYılmaz");
        QTest::newRow("unicode separators") << QStringLiteral("Ayşe\u2028Yılmaz\u2029");
        QTest::newRow("markup") << QStringLiteral("<b>Zeynep</b><img src=\"x.png\">");
        QTest::newRow("right to left") << QStringLiteral("مريم الأحمد");
        QTest::newRow("emoji first") << QStringLiteral("😀 Emoji Kişi");
        QTest::newRow("5000 characters") << longName();
        QTest::newRow("5000 without a blank") << QString(5000, QLatin1Char('m'));
    }
    // The top bar's user menu: one line, an ellipsis when cut, inside its 210 px.
    void names() {
        QFETCH(QString, name);
        signInAs(name, QStringLiteral("kisi@example.com"));
        ShellHooks hooks;
        hooks.sessionPages = std::make_shared<test::FakeSessionPages>();
        auto* shell = new MainShell(1, true, {}, hooks);
        f->navigator->setRoot(shell);
        shell->selectSection(3);
        QCoreApplication::processEvents();
        UserMenu* menu = shell->topBar()->userMenu();
        QLabel* label = menu->nameLabel();
        QTRY_VERIFY(label->isVisible() && label->width() > 0);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        const QString shown = label->text();
        QVERIFY2(!hasBreakOrTab(shown), qPrintable(shown.left(80)));
        QVERIFY(!endsInHalfACharacter(shown));
        QVERIFY(QFontMetrics(label->font()).horizontalAdvance(shown) <=
                label->contentsRect().width());
        if (QFontMetrics(label->font()).horizontalAdvance(singleLine(name)) >
            label->contentsRect().width()) {
            QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown.left(80)));
        }
        QVERIFY(menu->width() <= 210);
        // The initial is a whole character, never a break or half of an emoji.
        const QString initial = menu->initial();
        QVERIFY(!initial.trimmed().isEmpty() && !hasBreakOrTab(initial));
        QVERIFY(!endsInHalfACharacter(initial));

        // The profile's rows show the name flat and keep the column's width.
        auto* profile = new ProfilePage(ServiceLocator::instance().get<AuthStore>());
        f->navigator->push(profile);
        QTRY_VERIFY(profile->isVisible());
        QLabel* value = profile->rowValue(QStringLiteral("fullName"));
        QCOMPARE(value->textFormat(), Qt::PlainText);
        QVERIFY(!hasBreakOrTab(value->text()));
        QTRY_VERIFY(value->width() > 0);
        QVERIFY2(value->width() <= 440, qPrintable(QString::number(value->width())));
    }

    void emails_data() {
        QTest::addColumn<QString>("email");
        QTest::newRow("break") << QStringLiteral("ayse@example.com\nbaska@example.com");
        QTest::newRow("markup") << QStringLiteral("<i>ayse</i>@example.com");
        QTest::newRow("5000 characters")
            << QString(4988, QLatin1Char('a')) + QStringLiteral("@example.com");
    }
    // The verification page names the address on a card of 440 px.
    void emails() {
        QFETCH(QString, email);
        auto* page = new VerifyEmailPage(QStringLiteral("7"), email, QStringLiteral("sifre123"),
                                         ServiceLocator::instance().get<AuthStore>(), f->clock);
        f->navigator->push(page);
        QTRY_VERIFY(page->isVisible());
        auto* hint = page->findChild<QLabel*>(QStringLiteral("verifyHint"));
        QVERIFY(hint);
        QCOMPARE(hint->textFormat(), Qt::PlainText);
        QVERIFY(!hasBreakOrTab(hint->text()));
        QTRY_VERIFY(hint->width() > 0);
        QVERIFY2(hint->width() <= 440, qPrintable(QString::number(hint->width())));
    }

    void toolTips_data() {
        QTest::addColumn<QString>("tip");
        QTest::newRow("markup") << QStringLiteral("<b>Zeynep</b>");
        QTest::newRow("an image") << QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\">Ad");
        QTest::newRow("a link") << QStringLiteral("<a href=\"http://x\">Ayşe</a>");
    }
    // Every tooltip reads as it was written: names and translations are never markup.
    void toolTips() {
        QFETCH(QString, tip);
        QWidget widget;
        widget.setToolTip(tip);
        widget.resize(100, 40);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QHelpEvent event(QEvent::ToolTip, QPoint(10, 10), widget.mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(&widget, &event);
        QTRY_VERIFY(QToolTip::isVisible());
        QTextDocument shown;
        shown.setHtml(QToolTip::text());
        QCOMPARE(shown.toPlainText(), tip);
        QToolTip::hideText();
    }
};

int main(int argc, char** argv) {
    // The product's application object, which decides how tooltips are shown.
    kivo::KivoApplication app(argc, argv);
    TestUserTexts test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_usertexts.moc"
