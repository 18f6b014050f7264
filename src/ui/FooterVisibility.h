#pragma once

#include <QObject>

namespace kivo {

// Whether the main window's frame draws its footer. One value for the whole process that
// keeps its last setting, so a frame made later starts from it; listeners hear only real
// changes. Written through setFooterVisible alone.
class FooterVisibility : public QObject {
    Q_OBJECT
public:
    static FooterVisibility& instance();

    bool value() const { return m_visible; }

Q_SIGNALS:
    void changed(bool visible);

private:
    friend void setFooterVisible(bool visible);
    FooterVisibility() = default;
    bool m_visible = true;
};

FooterVisibility& footerVisibility();
bool isFooterVisible();
void setFooterVisible(bool visible);

} // namespace kivo
