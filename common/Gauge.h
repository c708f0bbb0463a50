// A channel's progress gauge: paints the GaugeModel it is bound to (filled
// part in the model's colour, the percentage in the middle).
#pragma once

#include <QWidget>

class GaugeModel;

class TGauge : public QWidget {
    Q_OBJECT
  public:
    explicit TGauge(QWidget* parent = nullptr);
    void Bind(const GaugeModel* model);
    const GaugeModel* Model() const { return model_; }
    QSize sizeHint() const override { return {120, 18}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    const GaugeModel* model_ = nullptr;
};
