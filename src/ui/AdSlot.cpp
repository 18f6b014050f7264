/*
 * Shows one ad slot. rebuild() picks the mode from the sign-in state and the slot's settings, sets
 * the height and cursor, and starts an image download when the banner's address changed;
 * paintEvent draws the loaded image. A settings listener and showEvent both call rebuild, so later
 * changes are picked up. Only the newest download counts: an older one is aborted, and a reply for
 * a replaced address is ignored.
 */
#include "ui/AdSlot.h"

#include "core/AccessToken.h"
#include "core/Async.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

namespace kivo {

AdSlot::AdSlot(AdSize size, QString slot, QWidget* parent)
    : QWidget(parent), m_size(size), m_slot(std::move(slot)),
      m_network(new QNetworkAccessManager(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(m_slot);
    // The listener holds a QPointer, so a call arriving after this widget is gone does nothing.
    m_listener = addAdSettingsListener([self = QPointer<AdSlot>(this)] {
        if (self) {
            self->rebuild();
        }
    });
    if (!AdSettings::instance().loaded()) {
        // Starts loading the settings without waiting; until they load, rebuild below chooses the
        // placeholder.
        startTask([]() -> QCoro::Task<> { co_await loadAdSettings(); });
    }
    rebuild();
}

AdSlot::~AdSlot() {
    removeAdSettingsListener(m_listener);
    if (m_reply) {
        m_reply->abort();
    }
}

void AdSlot::rebuild() {
    Mode mode = Mode::nothing;
    AdSlotConfig config;
    if (!isLoggedIn()) {
        config = adSlotConfigFor(m_slot);
        if (!AdSettings::instance().loaded()) {
            mode = Mode::placeholder;
        } else if (isBannerSlot(config)) {
            mode = Mode::banner;
        }
        // Empty, ad-network and unknown slots show nothing.
    }
    m_mode = mode;
    // Mode nothing collapses the slot to zero height; placeholder and banner take the size's full
    // height.
    setFixedHeight(mode == Mode::nothing ? 0 : adSlotHeight(m_size));
    setCursor(mode == Mode::banner && !config.linkUrl.isEmpty() ? Qt::PointingHandCursor
                                                                : Qt::ArrowCursor);
    // A rebuild with the same address keeps the image already loaded instead of fetching it again.
    if (mode == Mode::banner && config.imageUrl != m_imageUrl) {
        loadImage(config.imageUrl);
    }
    update();
}

void AdSlot::showEvent(QShowEvent* event) {
    // Signing in or out happens elsewhere; a slot shown again looks at it afresh.
    rebuild();
    QWidget::showEvent(event);
}

void AdSlot::loadImage(const QString& url) {
    m_imageUrl = url;
    m_image = QImage();
    // The aborted reply still finishes, but m_imageUrl already holds the new address, so its
    // handler returns without touching the image.
    if (m_reply) {
        m_reply->abort();
    }
    // Only web addresses reach here; the request carries no credentials of ours.
    QNetworkRequest request{QUrl(url)};
    m_reply = m_network->get(request);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] {
        // Scheduled on every path, including errors and replies for a replaced address.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError || url != m_imageUrl) {
            return; // a banner that cannot be loaded shows nothing in its place
        }
        QImage image;
        if (image.loadFromData(reply->readAll())) {
            m_image = image;
            update();
            Q_EMIT imageLoaded();
        }
    });
}

void AdSlot::paintEvent(QPaintEvent*) {
    if (m_mode != Mode::banner || m_image.isNull()) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(box);
    // Cover the box: scale to fill, centre, crop what sticks out.
    const QSizeF scaled = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(QPointF((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                        scaled);
    p.drawImage(target, m_image);
}

} // namespace kivo
