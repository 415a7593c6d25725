// "Trace.ini" as the real program reads it: numbers of any size are read whole, and a value
// outside its key's range is traced by the rule the manual states, never silently the default
// (a monitor listening at a port nobody gave, a level left off).
#include <gtest/gtest.h>

#include "batchtestsupport.h"
#include "testfiles.h"

#include <string>

namespace
{

using batchtest::ProgramRun;

TEST(TraceIniRun, NumbersBeyond32BitsAreTracedByTheirRule)
{
    struct Case
    {
        const char* ini;
        const char* expected[3];
    } cases[] = {
        // Each port is outside 0..65535: nothing listens (else a WARNING would name the address
        // it listens on), and an ERROR names the value as given.
        {"[Trace]\nWarning=1\nSaveMsg=1\nMonitorOn=1\n[Monitor]\nIPAddress=0.0.0.0\nPort=4294967296\n"
         "MaxConnections=1\nReserveConnections=1\n",
         {"\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=4294967296 is outside 0..65535; the trace monitor "
          "does "
          "not listen.\n"}},
        {"[Trace]\nWarning=1\nSaveMsg=1\nMonitorOn=1\n[Monitor]\nIPAddress=0.0.0.0\nPort=2147483648\n"
         "MaxConnections=1\nReserveConnections=1\n",
         {"\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=2147483648 is outside 0..65535; the trace monitor "
          "does "
          "not listen.\n"}},
        {"[Trace]\nWarning=1\nSaveMsg=1\nMonitorOn=1\n[Monitor]\nIPAddress=0.0.0.0\nPort=99999999999\n"
         "MaxConnections=1\nReserveConnections=1\n",
         {"\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=99999999999 is outside 0..65535; the trace monitor "
          "does "
          "not listen.\n"}},
        // Any number other than 0 switches INFO on; a Debug beyond 3 is 3.
        {"[Trace]\nInfo=4294967296\nSaveMsg=1\n",
         {"\tWARNING\tGlobal/-\tTrace.ini: [Trace] Info=4294967296 is neither 0 nor 1; 1 is used.\n",
          "\tINFO\tGlobal/-\tMain: RC=128\n"}},
        {"[Trace]\nDebug=2147483648\nSaveMsg=1\n",
         {"\tWARNING\tGlobal/-\tTrace.ini: [Trace] Debug=2147483648 is outside 0..3; 3 is used.\n",
          "\tINFO\tGlobal/-\tMain: RC=128\n", "\tDEBUG2\tGlobal/-\tLoading hexfile missing.hex\tFile "}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ini);
        ProgramRun run("chipwright-traceini-");
        ASSERT_TRUE(run.UseOwnProgramCopy());
        ASSERT_TRUE(testsupport::WriteFile(run.Path("Trace.ini"), c.ini));
        // A job that ends before it needs an adapter: its file is missing.
        EXPECT_EQ(run.Execute({"write", "-file", "missing.hex", "-nowindow"}), 128) << run.Stderr();
        const std::string logs = run.TraceLogs();
        for (const char* line : c.expected)
        {
            if (line != nullptr)
            {
                EXPECT_NE(logs.find(line), std::string::npos) << line << "\n" << logs;
            }
        }
        EXPECT_EQ(logs.find("Trace monitor listens on"), std::string::npos) << logs;
    }
}

} // namespace
