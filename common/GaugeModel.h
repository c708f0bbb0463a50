// The model behind a progress gauge (the console's four channels, the upgrade
// tool's one): the value is kept within 0..maximum, the colour blue while
// running and after success, red after a failure. Plain C++.
#pragma once

#include <cstdint>

// Gauge colours.
struct GaugeColour {
    uint8_t r, g, b;
    bool operator==(const GaugeColour&) const = default;
};
constexpr GaugeColour GaugeBlue{0, 0, 255};
constexpr GaugeColour GaugeRed{255, 0, 0};

class GaugeModel {
  public:
    int Progress() const { return progress_; }
    int MaxValue() const { return max_; }
    GaugeColour Colour() const { return colour_; }
    void SetProgress(int v) { progress_ = Clamp(v); }
    void SetMaxValue(int m) {
        max_ = m < 0 ? 0 : m;
        progress_ = Clamp(progress_);
    }
    void SetColour(GaugeColour c) { colour_ = c; }
    void AddProgress(int d) { SetProgress(progress_ + d); }

  private:
    int Clamp(int v) const { return v < 0 ? 0 : (v > max_ ? max_ : v); }
    int progress_ = 0;
    int max_ = 100;
    GaugeColour colour_ = GaugeBlue;
};
