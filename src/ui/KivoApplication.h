#pragma once

#include <QApplication>

namespace kivo {

// The application object. Its notify() is where an exception thrown by an event handler
// ends: it becomes a toolkit error record instead of unwinding through Qt, which Qt does
// not survive. The event counts as not handled and the application goes on. Every widget's
// tooltip is shown as plain text.
class KivoApplication : public QApplication {
    Q_OBJECT
public:
    KivoApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kivo
