// Loading and saving an EEPROM type list file of many types, the largest INI file the program
// reads; the same reader takes Trace.ini and the settings. Reading must grow linearly with the
// number of lines.
#include "eeprom.h"
#include "testtempdir.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace
{

// A temporary folder with a type list file of nTypes entries, removed at the end.
class CTypeListFile
{
public:
    explicit CTypeListFile(int nTypes) : m_oDir("inifile_bench_"), m_strPath(m_oDir.File("Chipwright.ini"))
    {
        std::ofstream oOut(m_strPath);
        oOut << "# EEPROM types\n[Version]\nVersion=1.0.1\n\n[Device]\n";
        for (int i = 1; i <= nTypes; ++i)
            oOut << "Device" << i << "=Type" << i << ",32768,64,15,0,1,10\n";
    }
    const std::string& Path() const { return m_strPath; }
    bool IsValid() const { return m_oDir.Valid(); }

private:
    testsupport::TempDir m_oDir;
    std::string m_strPath;
};

} // namespace

// Loads the list in every iteration; bSave: saves it again as well, as the type editor does.
static void TypeList(benchmark::State& oState, bool bSave)
{
    const int nTypes = static_cast<int>(oState.range(0));
    CTypeListFile oFile(nTypes);
    if (!oFile.IsValid())
    {
        oState.SkipWithError("no temporary folder");
        return;
    }
    for (auto _ : oState)
    {
        CEEPromTypeList oList(oFile.Path().c_str(), 0);
        if (oList.Load() != nTypes)
        {
            oState.SkipWithError("the list did not load whole");
            return;
        }
        if (bSave)
            oList.Save();
    }
    oState.SetItemsProcessed(oState.iterations() * nTypes);
}
BENCHMARK_CAPTURE(TypeList, Load, false)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TypeList, LoadAndSave, true)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
