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
    QLabel* resultText() const { return m_result; }
    double wavePhase() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showResult();

    std::shared_ptr<DeviceLookupStore> m_store;
    ClockAnimation* m_waves;
    WavePainter m_painter;
    QLineEdit* m_code;
    QLabel* m_result;
};

} // namespace kivo
