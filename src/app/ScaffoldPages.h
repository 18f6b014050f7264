#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

class QPushButton;

namespace kivo {

// A page the placeholder main page opens until the landing page exists: a bar with a way
// back above the host page it carries.
class ScaffoldPage : public QWidget {
    Q_OBJECT
public:
    explicit ScaffoldPage(QWidget* parent = nullptr);

    // Takes ownership of `content` and shows it below the bar.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }
    QPushButton* backButton() const { return m_back; }
    // Services the content refers to by plain pointer stay alive as long as the page.
    void keepAlive(std::shared_ptr<void> service) { m_keptAlive = std::move(service); }

    // Ends this page's route; the navigator shows the page below.
    void leave();

private:
    QPushButton* m_back;
    QPointer<QWidget> m_content;
    std::shared_ptr<void> m_keptAlive;
};

// A scaffold page, or the reason none could be made (the text shown to the user).
struct ScaffoldOpening {
    ScaffoldPage* page = nullptr;
    QString error;
};

// The host page on the process's engine and input backend.
ScaffoldOpening makeHostScaffold();

} // namespace kivo
