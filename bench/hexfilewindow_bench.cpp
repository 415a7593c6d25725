// Formatting the text of the hex document window's slices: the first slice (16000 lines) that a
// window shows at once, one fill slice (32000 lines) of the 20 ms timer, and every slice of a
// whole image one after another, as a window fills, dense and sparse.
#include "hexfilewindow.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

CHexfile& Image(uint32_t size)
{
    static CHexfile* image = nullptr;
    static uint32_t imageSize = 0;
    if (image == nullptr || imageSize != size)
    {
        delete image;
        image = new CHexfile();
        std::vector<unsigned char> bytes(size);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = static_cast<unsigned char>(i * 31);
        image->AddBlock(0, bytes.data(), size);
        image->UpdateAddressRange();
        imageSize = size;
    }
    return *image;
}

void BM_Slice(benchmark::State& state)
{
    const uint32_t lines = static_cast<uint32_t>(state.range(0));
    CHexfile& image = Image(lines * 16);
    const CHexDumpSlice slice = CHexDumpProgress::PlanSlice(0, image.GetMaxAddress(), lines);
    for (auto _ : state)
    {
        const std::string text = HexDumpText(image, slice);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.SetBytesProcessed(state.iterations() * lines * 16);
}
BENCHMARK(BM_Slice)->Arg(kFirstDumpLines)->Arg(kFillDumpLines)->Unit(benchmark::kMillisecond);

void BM_WholeImage(benchmark::State& state)
{
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    CHexfile& image = Image(size);
    for (auto _ : state)
    {
        CHexDumpProgress progress;
        size_t chars = progress.Text(progress.Begin(image, 0)).size();
        while (progress.NeedsMore())
            chars += progress.Text(progress.Next()).size();
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_WholeImage)->Arg(128 * 1024)->Arg(16 * 1024 * 1024)->Unit(benchmark::kMillisecond);

// A sparse image as a loader leaves it: one byte every 4 KiB over 256 MiB, 65,536 one-byte blocks.
// The absent runs are marker lines, so the whole dump is about 131,000 lines, not 16.7 million.
void BM_SparseWholeImage(benchmark::State& state)
{
    static CHexfile* image = nullptr;
    if (image == nullptr)
    {
        image = new CHexfile();
        for (uint32_t address = 0; address < (256u << 20); address += 4096)
        {
            const unsigned char byte = static_cast<unsigned char>(address >> 12);
            image->AddBlock(address, &byte, 1);
        }
        image->UpdateAddressRange();
    }
    size_t chars = 0;
    for (auto _ : state)
    {
        CHexDumpProgress progress;
        chars = progress.Text(progress.Begin(*image, 0)).size();
        while (progress.NeedsMore())
            chars += progress.Text(progress.Next()).size();
        benchmark::DoNotOptimize(chars);
    }
    state.counters["text_MB"] = double(chars) / 1e6;
}
BENCHMARK(BM_SparseWholeImage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
