#pragma once

#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace kivo {

class ClockAnimation;
class DeviceLookupStore;

// The two translucent sine bands behind the look-up card.
struct WavePainter {
    double phase = 0.0;
    void paintWaves(QPainter& painter, double w, double h) const;
    bool shouldRepaintWaves(const WavePainter& old) const { return old.phase != phase; }
};

// The devices section: a device looked up by its code. The page owns its store.
class DevicesPage : public QWidget {
    Q_OBJECT
public:
    explicit DevicesPage(std::shared_ptr<DeviceLookupStore> store, QWidget* parent = nullptr);
    ~DevicesPage() override;

    DeviceLookupStore* store() const { return m_store.get(); }
    QLineEdit* codeField() const { return m_code; }
    QWidget* card() const { return m_card; }
    // The result area: the spinner while loading, a message, or the found device's box.
    QWidget* spinner() const { return m_spinner; }
    QLabel* resultText() const { return m_result; }
    QWidget* deviceBox() const { return m_deviceBox; }
    QLabel* deviceName() const { return m_deviceName; }
    QLabel* deviceDetail() const { return m_deviceDetail; }
    double wavePhase() const;

    static constexpr int kMaxCardWidth = 560;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showResult();

    std::shared_ptr<DeviceLookupStore> m_store;
    ClockAnimation* m_waves;
    WavePainter m_painter;
    QWidget* m_card;
    QLineEdit* m_code;
    QWidget* m_spinner;
    QLabel* m_result;
    QWidget* m_deviceBox;
    QLabel* m_deviceName;
    QLabel* m_deviceDetail;
};

} // namespace kivo
