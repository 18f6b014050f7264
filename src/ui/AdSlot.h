#pragma once

#include "core/AdSettings.h"

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

class QNetworkAccessManager;
class QNetworkReply;

namespace kivo {

// A banner slot filled from the "ads" settings group. Signed in it shows nothing; until
// the settings are loaded it keeps its height free so the page does not jump; a banner
// shows its image, loaded over the network, covering a rounded box.
class AdSlot : public QWidget {
    Q_OBJECT
public:
    enum class Mode { nothing, placeholder, banner };

    AdSlot(AdSize size, QString slot, QWidget* parent = nullptr);
    ~AdSlot() override;

    Mode mode() const { return m_mode; }
    bool hasImage() const { return !m_image.isNull(); }
    QString slotName() const { return m_slot; }

    // Reads the settings and the sign-in state again.
    void rebuild();

Q_SIGNALS:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void loadImage(const QString& url);

    AdSize m_size;
    QString m_slot;
    AdSettings::ListenerId m_listener = 0;
    Mode m_mode = Mode::nothing;
    QString m_imageUrl;
    QImage m_image;
    QNetworkAccessManager* m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};

} // namespace kivo
