#pragma once

#include <QWidget>

namespace kivo {

// Replaces the whole application after a failed start-up: an error icon, "Kivo
// baslatilamadi" and the error's text. No controls; the user closes the window.
class BootstrapErrorApp : public QWidget {
    Q_OBJECT
public:
    explicit BootstrapErrorApp(QString errorText, QWidget* parent = nullptr);

    const QString& errorText() const { return m_errorText; }

private:
    QString m_errorText;
};

} // namespace kivo
