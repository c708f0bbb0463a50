// What a channel's gauge draws, rendered to an image as the operator sees it:
// the filled part in the gauge's colour, as long as the progress is a share
// of the maximum, and the percentage in the middle.
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <vector>

#include "common/Gauge.h"
#include "window_fixture.h"

namespace {

struct Drawn {
    QImage image;
    int fillRow = 2; // a row above the text, inside the frame
    QColor At(int x, int y) const { return image.pixelColor(x, y); }
    // The filled pixels of the fill row, from the left edge inside the frame.
    int FillWidth(const QColor& fill) const {
        int n = 0;
        for (int x = 1; x < image.width() - 1 && At(x, fillRow) == fill; ++x)
            ++n;
        return n;
    }
};

// The pixels of a text drawn centred on an empty gauge-sized image.
std::vector<bool> TextMask(const QString& text, const QFont& font, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QRect(QPoint(0, 0), size).adjusted(0, 0, -1, -1), Qt::AlignCenter, text);
    }
    std::vector<bool> mask(static_cast<size_t>(size.width() * size.height()));
    for (int y = 1; y < size.height() - 1; ++y)
        for (int x = 1; x < size.width() - 1; ++x)
            mask[static_cast<size_t>(y * size.width() + x)] = img.pixelColor(x, y) != Qt::white;
    return mask;
}

// How well the text on a gauge covers the same pixels as `text` drawn alone:
// shared pixels over the pixels of either (1: the same pixels).
double TextMatch(const Drawn& d, const QString& text, const QFont& font,
                 const std::vector<QColor>& plain) {
    const QSize size = d.image.size();
    const std::vector<bool> want = TextMask(text, font, size);
    int both = 0, either = 0;
    for (int y = 1; y < size.height() - 1; ++y)
        for (int x = 1; x < size.width() - 1; ++x) {
            const QColor c = d.At(x, y);
            const bool drawn = std::find(plain.begin(), plain.end(), c) == plain.end();
            const bool wanted = want[static_cast<size_t>(y * size.width() + x)];
            both += drawn && wanted;
            either += drawn || wanted;
        }
    return either ? double(both) / either : 0.0;
}

// Full, half and a third, at maxima other than 100; red after a failure;
// disabled (no unit on the channel) with nothing done and after a failure.
TEST_F(WindowFixture, GaugeDrawsItsShareOfTheMaximumAndThePercentage) {
    Open();
    auto* gauge = Find<TGauge>("Gauge1");
    ASSERT_NE(gauge, nullptr);
    GaugeModel& model = S->Ch(1).ChanGauge;
    ASSERT_EQ(gauge->Model(), &model);
    gauge->resize(200, 20);
    struct Case {
        const char* what;
        int progress, maximum;
        GaugeColour colour;
        bool enabled;
        double share;
        const char* text;
    };
    const Case cases[] = {
        {"full, 6 of 6", 6, 6, GaugeBlue, true, 1.0, "100%"},
        {"half, 250 of 500", 250, 500, GaugeBlue, true, 0.5, "50%"},
        {"a third, 1 of 3", 1, 3, GaugeBlue, true, 1.0 / 3, "33%"},
        {"an erase of a 64 KB part at 228 of 912", 228, 912, GaugeBlue, true, 0.25, "25%"},
        {"failed, full", 912, 912, GaugeRed, true, 1.0, "100%"},
        {"disabled at start", 0, 100, GaugeBlue, false, 0.0, "0%"},
        {"disabled after a failure at 30 of 40", 30, 40, GaugeRed, false, 0.75, "75%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.SetMaxValue(c.maximum);
        model.SetProgress(c.progress);
        model.SetColour(c.colour);
        gauge->setEnabled(c.enabled);
        Drawn d{gauge->grab().toImage().convertToFormat(QImage::Format_RGB32)};
        // The frame, and the empty part at the right end (a full gauge has
        // none: any colour but the fill's).
        const QColor frame = d.At(0, d.image.height() / 2);
        const QColor base = c.share < 1 ? d.At(d.image.width() - 2, d.fillRow) : QColor(1, 2, 3);
        const QColor colour(c.colour.r, c.colour.g, c.colour.b);
        QColor fill = colour;
        if (!c.enabled && c.progress > 0) {
            // A paler shade of the gauge's colour.
            fill = d.At(1, d.fillRow);
            EXPECT_NE(fill, colour);
            EXPECT_NE(fill, base);
            const int own = c.colour == GaugeRed ? fill.red() : fill.blue();
            const int other = c.colour == GaugeRed ? fill.blue() : fill.red();
            EXPECT_GT(own, std::max(other, fill.green()));
        }
        const int inside = d.image.width() - 2;
        const int want = static_cast<int>(inside * c.share);
        EXPECT_NEAR(d.FillWidth(fill), want, 1);
        EXPECT_NE(frame, fill);
        EXPECT_NE(base, fill);
        EXPECT_GT(TextMatch(d, c.text, gauge->font(), {fill, base, frame}), 0.95) << c.text;
    }
}

} // namespace
