// Feeds arbitrary bytes to the hex file loader and checks that a load costs heap in proportion
// to the file: at its peak at most kHeapPerInputByte bytes for every byte of input, and a fixed
// allowance. Records scattered over the address space must not cost memory for the span they
// cover; the seed holds one byte in every 4 KiB over 128 MiB, which a byte map of 4 KiB pages
// turned into about 150 MB (over 300 bytes for each byte of the file).
#include "hexfile.h"
#include "memoryfile.h"

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

constexpr int64_t kHeapPerInputByte = 64;
constexpr int64_t kHeapAllowance = int64_t(4) << 20;

// The heap taken during a load, counted by allocator hooks: what is live now and the peak.
std::atomic<bool> g_bCounting{false};
std::atomic<int64_t> g_nLive{0};
std::atomic<int64_t> g_nPeak{0};

void OnMalloc(const volatile void*, size_t nSize)
{
    if (g_bCounting.load(std::memory_order_relaxed))
    {
        const int64_t nLive = g_nLive += static_cast<int64_t>(nSize);
        int64_t nPeak = g_nPeak.load(std::memory_order_relaxed);
        while (nLive > nPeak && !g_nPeak.compare_exchange_weak(nPeak, nLive))
        {
        }
    }
}

void OnFree(const volatile void* pMemory)
{
    if (g_bCounting.load(std::memory_order_relaxed) && pMemory != nullptr)
    {
        g_nLive -= static_cast<int64_t>(__sanitizer_get_allocated_size(pMemory));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    static CMemoryFile s_oInput("hexfile-sparse");
    static const int s_nHooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    (void)s_nHooks;
    s_oInput.Fill(pData, nSize);
    CHexfile oHex;
    g_nLive = 0;
    g_nPeak = 0;
    g_bCounting = true;
    // The first character picks Intel HEX or S-records; anything else is read as binary.
    const int nResult = oHex.LoadFile(s_oInput.Path(), HEXFORMAT_AUTO);
    g_bCounting = false;
    const int64_t nLimit = kHeapPerInputByte * static_cast<int64_t>(nSize) + kHeapAllowance;
    if (g_nPeak > nLimit)
    {
        std::fprintf(stderr, "a load of %zu bytes took %lld bytes of heap at its peak (limit %lld)\n", nSize,
                     static_cast<long long>(g_nPeak.load()), static_cast<long long>(nLimit));
        std::abort();
    }
    if (nResult == HEXFILE_ERR_OPEN)
    {
        return 0;
    }
    // A text load gives blocks in ascending order that neither touch nor overlap, within the
    // address range the image states.
    const CHexBlockList& oBlocks = oHex.GetBlocks();
    const bool bText = oHex.GetInfoText().find("undefined") == std::string::npos;
    uint64_t ullNext = 0;
    for (size_t n = 0; n < oBlocks.size(); ++n)
    {
        const CHexBlock& oBlock = *oBlocks[n];
        if (oBlock.m_nSize == 0 || (bText && n > 0 && oBlock.m_ullStart <= ullNext) ||
            oBlock.m_ullStart < oHex.GetMinAddress() ||
            oBlock.m_ullStart + oBlock.m_nSize - 1 > oHex.GetMaxAddress())
        {
            std::abort();
        }
        ullNext = oBlock.m_ullStart + oBlock.m_nSize;
    }
    return 0;
}
