// The thumbnail panel's layout with 5,000 items, as one drag step of the mouse runs it:
// every item is placed and the visible ones asked for their thumbnail (PC videos, which
// start no work). Run with QT_QPA_PLATFORM=offscreen.
#include "CsSessionMgr.h"
#include "XThumbnailPanel.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

void BM_ArrangeItems(benchmark::State& state)
{
    QWidget parent;
    parent.resize(820, 600);
    XThumbnailPanel panel(&parent);
    parent.show();
    for (int i = 0; i < state.range(0); ++i) {
        FileRecord rec;
        rec.strFileName = QStringLiteral("video%1.mp4").arg(i);
        rec.strFilePath = QStringLiteral("/nowhere/") + rec.strFileName;
        rec.nRecordType = 0;
        panel.AddItem(rec, QStringLiteral("SN"), 0);
    }
    XThumbnailPanel::WaitAllLoaders();
    int offset = 0;
    for (auto _ : state) {
        offset = (offset + 37) % (panel.ContentHeight() - 400);
        panel.SetViewOffset(offset);
        panel.ArrangeItems();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    panel.StopAllLoaders();
    XThumbnailPanel::WaitAllLoaders();
}
BENCHMARK(BM_ArrangeItems)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir data;
    CsSessionMgr::SetDataFolder(data.path());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    CsSessionMgr::destroy();
    return 0;
}
