#pragma once

#include <QString>
#include <QWidget>

namespace kivo {

// The session pages the landing page opens. They run on the process's engine, which lives
// in the application layer, so the application hands the shell an implementation.
class SessionPages {
public:
    struct Opening {
        QWidget* page = nullptr; // pushed by the caller, which takes ownership
        QString error;           // shown when no page could be made
    };
    virtual ~SessionPages() = default;
    virtual Opening hostPage() = 0;
    virtual Opening viewerPage() = 0;
};

} // namespace kivo
