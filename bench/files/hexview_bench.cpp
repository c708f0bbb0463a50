// Opening the flash view of a 4 MiB image: the model over 262,144 rows and
// the cells of the rows a view shows at once.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTableView>
#include <memory>

#include "target/ConsoleState.h"
#include "ui/HexViewModel.h"

namespace {

constexpr int VisibleRows = 40;

void BM_OpenFlashView4MiB(benchmark::State& st) {
    auto S = std::make_unique<ConsoleState>();
    {
        const auto image = S->FlashImage.Edit();
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i);
    }
    for (auto _ : st) {
        HexViewModel m;
        m.SetRange(FlashViewRange(*S, 0, 0x3FFFFF));
        for (int r = 0; r < VisibleRows; ++r)
            for (int c = 0; c < HexViewModel::ColumnCount; ++c)
                benchmark::DoNotOptimize(m.data(m.index(r, c)));
        if (m.rowCount() != 262144) st.SkipWithError("row count");
    }
}
BENCHMARK(BM_OpenFlashView4MiB)->Unit(benchmark::kMicrosecond);

// The same through a table view that lays out and paints its first screen.
void BM_ShowFlashView4MiB(benchmark::State& st) {
    auto S = std::make_unique<ConsoleState>();
    for (auto _ : st) {
        QTableView view;
        view.resize(800, 800);
        auto* m = new HexViewModel(&view);
        m->SetRange(FlashViewRange(*S, 0, 0x3FFFFF));
        view.setModel(m);
        view.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_ShowFlashView4MiB)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
