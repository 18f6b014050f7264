#include "ui/FooterVisibility.h"

namespace kivo {

FooterVisibility& FooterVisibility::instance() {
    // Lives for the whole process: frames and pages come and go around it.
    static auto* value = new FooterVisibility;
    return *value;
}

FooterVisibility& footerVisibility() {
    return FooterVisibility::instance();
}

bool isFooterVisible() {
    return FooterVisibility::instance().value();
}

void setFooterVisible(bool visible) {
    auto& footer = FooterVisibility::instance();
    if (footer.m_visible == visible)
        return;
    footer.m_visible = visible;
    Q_EMIT footer.changed(visible);
}

} // namespace kivo
