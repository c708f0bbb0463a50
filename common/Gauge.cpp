/*
 * Paints the bound GaugeModel as a bordered bar, filled in proportion to its value in the model's
 * colour, with the percentage centred; with no model bound it shows 0 of 100 in blue.
 */
#include "common/Gauge.h"

#include <QPainter>

#include "common/GaugeModel.h"

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(16);
}

void TGauge::Bind(const GaugeModel* model) {
    model_ = model;
    update();
}

void TGauge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.fillRect(r, palette().color(QPalette::Base));
    int value = 0, maximum = 100;
    QColor colour(0, 0, 255);
    if (model_) {
        value = model_->Progress();
        maximum = model_->MaxValue();
        const GaugeColour c = model_->Colour();
        colour = QColor(c.r, c.g, c.b);
    }
    // A maximum of 0 shows an empty bar; a value of 37 with a maximum of 50 gives a part of 0.74,
    // a fill of 74% of the inner width and the text "74%".
    const double part = maximum > 0 ? static_cast<double>(value) / maximum : 0.0;
    QRect fill = r.adjusted(1, 1, 0, 0);
    fill.setWidth(static_cast<int>(fill.width() * part));
    if (!isEnabled()) colour = colour.lighter(170);
    if (fill.width() > 0) p.fillRect(fill, colour);
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r);
    // The percentage in black on the empty part and in white on the filled one.
    const QString percent = QString("%1%").arg(static_cast<int>(part * 100));
    p.setPen(isEnabled() ? Qt::black : palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(r, Qt::AlignCenter, percent);
    // The second pass is clipped to the filled rectangle, so only the text over the bar turns
    // white.
    if (fill.width() > 0) {
        p.setClipRect(fill);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, percent);
    }
}
