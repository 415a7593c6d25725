// Loading a 16 MiB image from Intel HEX and S-record files that srec_cat wrote, against
// srec_cat reading the same files in the same run; plus the peak memory of a load per data byte
// and the time of the writers; the time and peak memory of loading a sparse file, and of loading
// the large files for a 64 KiB chip (a write job's load, which stops where the chip ends). srec_cat leaves
// out its record count here: beyond 65535 records it would be an S6 record, which the loader refuses.
//
//     hexfile_bench [MiB]      (default 16)
#include "hexfile.h"
#include "processstatus.h"
#include "testtempdir.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point oStart)
{
    return std::chrono::duration<double>(Clock::now() - oStart).count();
}

struct LoadRun
{
    double dSeconds = 0;
    long nPeakKiB = 0; // growth of the resident set during the load
    int nResult = -1;
    int nTotal = 0;
};

// One load in a child process, so that its peak resident set is its own.
LoadRun LoadInChild(const std::string& sPath, uint64_t ullLimit = CHexfile::kNoLimit)
{
    int aFds[2];
    if (pipe(aFds) != 0)
    {
        return {};
    }
    const pid_t nPid = fork();
    if (nPid == 0)
    {
        close(aFds[0]);
        LoadRun oRun;
        // Reset the high-water mark so that it measures the load alone.
        testsupport::ResetPeakResidentSet();
        const long nBefore = testsupport::ProcessStatusKiB("VmRSS");
        const auto oStart = Clock::now();
        {
            CHexfile oHex;
            oRun.nResult = oHex.LoadFile(sPath.c_str(), HEXFORMAT_AUTO, ullLimit);
            oRun.dSeconds = Seconds(oStart);
            oRun.nTotal = oHex.GetTotalSize();
            oRun.nPeakKiB = testsupport::ProcessStatusKiB("VmHWM") - nBefore;
        }
        const ssize_t nWritten = write(aFds[1], &oRun, sizeof oRun);
        _exit(nWritten == sizeof oRun ? 0 : 1);
    }
    close(aFds[1]);
    LoadRun oRun;
    if (read(aFds[0], &oRun, sizeof oRun) != sizeof oRun)
    {
        oRun = LoadRun{};
    }
    close(aFds[0]);
    int nStatus = 0;
    waitpid(nPid, &nStatus, 0);
    return oRun;
}

double TimeCommand(const std::string& sCommand)
{
    const auto oStart = Clock::now();
    if (std::system(sCommand.c_str()) != 0)
    {
        std::fprintf(stderr, "failed: %s\n", sCommand.c_str());
        std::exit(1);
    }
    return Seconds(oStart);
}

} // namespace

int main(int argc, char** argv)
{
    const int nMiB = argc > 1 ? std::atoi(argv[1]) : 16;
    const size_t nBytes = size_t(nMiB) << 20;
    const testsupport::TempDir oDir("hexfile-bench-");
    if (!oDir.Valid())
    {
        return 1;
    }
    const std::string sBin = oDir.File("data.bin");
    {
        std::mt19937 oRandom(12345);
        std::vector<char> oData(nBytes);
        for (char& c : oData)
        {
            c = static_cast<char>(oRandom());
        }
        std::ofstream(sBin, std::ios::binary).write(oData.data(), std::streamsize(oData.size()));
    }
    const struct
    {
        const char* pszName;
        const char* pszFile;
        const char* pszOptions;
    } aFormats[] = {{"Intel HEX", "data.hex", "-intel -obs=16"},
                    {"S-record", "data.s19", "-motorola -obs=16 -disable=data-count"}};

    std::printf("%d MiB of data, best of 3 runs\n\n", nMiB);
    std::printf("%-10s %10s %10s %10s %8s %14s\n", "format", "file MB", "ours s", "srec_cat s", "ratio",
                "peak B/byte");
    for (const auto& oFormat : aFormats)
    {
        const std::string sFile = oDir.File(oFormat.pszFile);
        TimeCommand("srec_cat '" + sBin + "' -binary -o '" + sFile + "' " + oFormat.pszOptions);
        const double dMB = double(std::filesystem::file_size(sFile)) / 1e6;
        const std::string sFlag = std::strstr(oFormat.pszOptions, "-intel") ? "-intel" : "-motorola";
        double dOurs = 1e9;
        double dTheirs = 1e9;
        long nPeakKiB = 0;
        for (int i = 0; i < 3; ++i)
        {
            const LoadRun oRun = LoadInChild(sFile);
            if (oRun.nResult != HEXFILE_OK || size_t(oRun.nTotal) != nBytes)
            {
                std::fprintf(stderr, "load of %s failed: %d\n", sFile.c_str(), oRun.nResult);
                return 1;
            }
            dOurs = std::min(dOurs, oRun.dSeconds);
            nPeakKiB = std::max(nPeakKiB, oRun.nPeakKiB);
            dTheirs = std::min(dTheirs, TimeCommand("srec_cat '" + sFile + "' " + sFlag +
                                                    " -o /dev/null -binary 2>/dev/null"));
        }
        std::printf("%-10s %10.1f %10.3f %10.3f %7.1fx %14.2f\n", oFormat.pszName, dMB, dOurs, dTheirs,
                    dTheirs / dOurs, double(nPeakKiB) * 1024 / double(nBytes));
    }

    // The same files for a 64 KiB chip: the load stops once the data reach beyond it.
    std::printf("\n%-10s %10s %10s %14s\n", "64 KiB", "file MB", "ours s", "peak KiB");
    for (const auto& oFormat : aFormats)
    {
        const std::string sFile = oDir.File(oFormat.pszFile);
        double dBest = 1e9;
        long nPeakKiB = 0;
        for (int i = 0; i < 3; ++i)
        {
            const LoadRun oRun = LoadInChild(sFile, 0x10000);
            if (oRun.nResult != HEXFILE_ERR_BEYOND_LIMIT)
            {
                std::fprintf(stderr, "limited load of %s: %d\n", sFile.c_str(), oRun.nResult);
                return 1;
            }
            dBest = std::min(dBest, oRun.dSeconds);
            nPeakKiB = std::max(nPeakKiB, oRun.nPeakKiB);
        }
        std::printf("%-10s %10.1f %10.4f %14ld\n", oFormat.pszName,
                    double(std::filesystem::file_size(sFile)) / 1e6, dBest, nPeakKiB);
    }

    // A sparse file: one byte in every 4 KiB over 256 MiB (65,536 records, about 1 MB). Its load
    // costs memory in proportion to the data, not to the span.
    {
        const std::string sSparse = oDir.File("sparse.hex");
        {
            std::ofstream oOut(sSparse, std::ios::binary);
            char szLine[32];
            for (uint32_t nAddress = 0; nAddress < (256u << 20); nAddress += 4096)
            {
                if ((nAddress & 0xFFFF) == 0)
                {
                    const uint32_t nUpper = nAddress >> 16;
                    std::snprintf(szLine, sizeof szLine, ":02000004%04X%02X\n", nUpper,
                                  (0x100 - ((6 + (nUpper >> 8) + nUpper) & 0xFF)) & 0xFF);
                    oOut << szLine;
                }
                const uint32_t nLow = nAddress & 0xFFFF;
                std::snprintf(szLine, sizeof szLine, ":01%04X0000%02X\n", nLow,
                              (0x100 - ((1 + (nLow >> 8) + (nLow & 0xFF)) & 0xFF)) & 0xFF);
                oOut << szLine;
            }
            oOut << ":00000001FF\n";
        }
        double dBest = 1e9;
        long nPeakKiB = 0;
        for (int i = 0; i < 3; ++i)
        {
            const LoadRun oRun = LoadInChild(sSparse);
            if (oRun.nResult != HEXFILE_OK || oRun.nTotal != 65536)
            {
                std::fprintf(stderr, "load of %s failed: %d\n", sSparse.c_str(), oRun.nResult);
                return 1;
            }
            dBest = std::min(dBest, oRun.dSeconds);
            nPeakKiB = std::max(nPeakKiB, oRun.nPeakKiB);
        }
        std::printf("\n%-10s %10s %10s %14s\n", "sparse", "file MB", "ours s", "peak MB");
        std::printf("%-10s %10.1f %10.3f %14.1f\n", "Intel HEX",
                    double(std::filesystem::file_size(sSparse)) / 1e6, dBest, double(nPeakKiB) / 1024);
    }

    // The writers, for the record.
    CHexfile oHex;
    oHex.LoadFile(oDir.File("data.hex").c_str(), HEXFORMAT_AUTO);
    std::printf("\n%-10s %10s\n", "save", "s");
    const struct
    {
        const char* pszName;
        int nFormat;
    } aSaves[] = {
        {"Intel HEX", HEXFORMAT_INTEL}, {"S-record", HEXFORMAT_MOTOROLA}, {"binary", HEXFORMAT_BINARY}};
    for (const auto& oSave : aSaves)
    {
        double dBest = 1e9;
        for (int i = 0; i < 3; ++i)
        {
            const auto oStart = Clock::now();
            if (oHex.SaveFile(oDir.File("out").c_str(), oSave.nFormat) != HEXFILE_OK)
            {
                return 1;
            }
            dBest = std::min(dBest, Seconds(oStart));
        }
        std::printf("%-10s %10.3f\n", oSave.pszName, dBest);
    }
    if (!oDir.Remove())
    {
        std::fprintf(stderr, "could not remove %s\n", oDir.Path().c_str());
    }
    return 0;
}
