// Any INI text: reading never fails, and a rewrite keeps every (section, key, value) that a read
// sees, in its section.
#include "inientries.h"
#include "testfiles.h"
#include "veloptionexchange.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

using testsupport::IniEntries;

const std::string& TempFile()
{
    // The static lambda runs once per process, so every input reuses one directory made by mkdtemp
    // and the same file name inside it.
    static const std::string s_strPath = []
    {
        // Uses /dev/shm when it is writable, else /tmp; mkdtemp replaces the XXXXXX in place,
        // which is why the template is a mutable std::string.
        std::string strTemplate =
            (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/inifuzz_XXXXXX");
        if (mkdtemp(strTemplate.data()) == nullptr)
            std::abort();
        return strTemplate + "/fuzz.ini";
    }();
    return s_strPath;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    // Names travel as zero-terminated texts: a NUL cannot be part of one.
    if (nSize > 4096 || std::memchr(pData, 0, nSize) != nullptr)
        return 0;
    const std::string& strPath = TempFile();
    if (!testsupport::WriteFile(strPath, std::string(reinterpret_cast<const char*>(pData), nSize)))
        std::abort();
    // What a read sees before the rewrite is the reference the rewritten file must match.
    const IniEntries oBefore = testsupport::ReadIniEntries(strPath);
    {
        // The enclosing scope ends the options and context before the file is read again.
        CVelIniOptions oOptions(strPath.c_str(), 0);
        CVelOptionExchange oContext(&oOptions, 1);
        oContext.m_bModified = true;
        // A failed End aborts, since any text must be read and rewritten without failure.
        if (!oContext.End())
            std::abort();
    }
    const IniEntries oAfter = testsupport::ReadIniEntries(strPath);
    if (oAfter != oBefore)
    {
        std::fprintf(stderr, "a rewrite changed the values\n");
        // On a mismatch, both sets are printed, before and then after, each closed by a dashes
        // line.
        for (const auto& oSet : {oBefore, oAfter})
        {
            for (const auto& oEntry : oSet)
                std::fprintf(stderr, "  [%s] %s = %s\n", std::get<0>(oEntry).c_str(),
                             std::get<1>(oEntry).c_str(), std::get<2>(oEntry).c_str());
            std::fprintf(stderr, "--\n");
        }
        std::abort();
    }
    return 0;
}
