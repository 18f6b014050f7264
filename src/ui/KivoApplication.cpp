#include "ui/KivoApplication.h"

#include "core/Async.h"
#include "core/ErrorHooks.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

#include <exception>

namespace kivo {

namespace {

// Shows a widget's tooltip as plain text. Qt guesses rich text from a tooltip's content,
// and tooltips carry names users typed and texts the server translated. It sits on the
// application so every widget's tooltip passes it, on each step of the event's way up to
// the widget that has one; widgets that show tooltips of their own keep theirs.
class PlainToolTips : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTip || !watched->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(watched);
        const QString tip = widget->toolTip();
        if (tip.isEmpty()) {
            return false;
        }
        const auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal),
                           widget, QRect(), widget->toolTipDuration());
        return true;
    }
};

} // namespace

KivoApplication::KivoApplication(int& argc, char** argv) : QApplication(argc, argv) {
    installEventFilter(new PlainToolTips(this));
}

bool KivoApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        try {
            reportToolkitError(ToolkitErrorDetails{describeException(std::current_exception()),
                                                   std::nullopt, QStringLiteral("QtWidgets")});
        } catch (...) {
            // Nothing may leave notify(); the record is best effort.
        }
        return false;
    }
}

} // namespace kivo
