/*
 * Exercises the trace server end to end: Trace.ini read into level masks, switches and monitor
 * settings, with WARNING or ERROR lines for values not used as written; log lines in day files
 * chosen by each message's own stamp, and console lines; stops with and without a deadline;
 * registration and removal of sources; and the factory hook through which monitor containers are
 * made and asked for masks. Most tests write Trace.ini into a fresh CTempDir, load it and publish
 * the server (CFileServer does these in that order), so CVelTrace objects register with it on
 * their first GetSink, and stop the server before reading any file. Monitor tests set a factory
 * with SetMonitorFactory only around the call that switches monitors on, and reach the container
 * through a file-scope pointer that the factory fills.
 */
#include "veltrace.h"
#include "veltraceserver.h"

#include "recordingtraceserver.h"
#include "testfiles.h"
#include "testtempdir.h"
#include "velthread.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Matches the stamp that starts every line, e.g. 05.03.2009 13:04:05.006.
const char* const s_pszStamp = "[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}";

using testsupport::ReadFile;

// A final newline adds no empty line, and empty text gives none.
std::vector<std::string> SplitLines(const std::string& oText)
{
    std::vector<std::string> oLines;
    std::istringstream oStream(oText);
    std::string oLine;
    while (std::getline(oStream, oLine))
    {
        oLines.push_back(oLine);
    }
    return oLines;
}

// Path() ends in a separator, since names are appended to it directly; failing to remove the
// folder marks the running test failed without stopping it.
class CTempDir : public testsupport::TempDir
{
public:
    CTempDir() : testsupport::TempDir("veltrace") {}
    ~CTempDir()
    {
        if (!Remove())
        {
            ADD_FAILURE() << "could not remove " << Path();
        }
    }
    // Sorted so that comparisons with expected lists do not depend on readdir's order; a folder
    // that cannot be opened gives an empty list.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> oNames;
        if (DIR* poDir = opendir(Path().c_str()))
        {
            while (dirent* poEntry = readdir(poDir))
            {
                std::string oName = poEntry->d_name;
                if (oName != "." && oName != "..")
                {
                    oNames.push_back(oName);
                }
            }
            closedir(poDir);
        }
        std::sort(oNames.begin(), oNames.end());
        return oNames;
    }
};

// The day file the server writes when given no extension, e.g. Trace20090305.log for 5 March 2009.
std::string DayFile(const CVelLocalTime& oTime)
{
    char szName[32];
    std::snprintf(szName, sizeof(szName), "Trace%04d%02d%02d.log", int(oTime.GetYear()),
                  int(oTime.GetMonth()), int(oTime.GetDay()));
    return szName;
}

// A file server over a temporary folder, configured from a "Trace.ini" there and published.
class CFileServer
{
public:
    // Options are loaded before SetInstance publishes the server, so objects registering
    // afterwards get the loaded masks; the log folder defaults to the temporary folder.
    CFileServer(const CTempDir& oDir, const std::string& oIni, const char* pszLogDir = nullptr)
    {
        // The temporary stream is flushed and closed at the end of this statement, before the file
        // is read.
        std::ofstream(oDir.Path() + "Trace.ini") << oIni;
        m_poServer =
            std::make_unique<CVelFileTraceServer>(pszLogDir ? pszLogDir : oDir.Path().c_str(), nullptr);
        m_poServer->LoadOptions(oDir.Path() + "Trace.ini");
        m_poServer->SetInstance();
    }
    CVelFileTraceServer& operator*() { return *m_poServer; }
    CVelFileTraceServer* operator->() { return m_poServer.get(); }
    // Destroys the server. Calls through operator-> reach the server's own Stop instead, and leave
    // it able to answer lookups.
    void Stop() { m_poServer.reset(); }

private:
    std::unique_ptr<CVelFileTraceServer> m_poServer;
};

// Level bits as the table shows them: Error 1, Warning 2, Info 4, Debug=1 8, Debug=2 16, Debug=3
// 32. The server mask holds the bits switched on, 1 when none is, while a registered source gets
// every bit up to the highest: Debug=2 gives 16 for the server and 31 for the source. Section and
// key names match in any case, and text that is not a number is ignored.
TEST(TraceIni, MasksAndSwitches)
{
    struct Case
    {
        const char* pszIni;
        int32_t iMask;
        int32_t iRegistered;
        bool bConsole;
        bool bSave;
        bool bMonitor;
    } aoCases[] = {
        {nullptr, 1, 1, false, false, false},
        {"", 1, 1, false, false, false},
        {"[Trace]\nError=0\n", 1, 1, false, false, false},
        {"[Trace]\nError=1\n", 1, 1, false, false, false},
        {"[Trace]\nWarning=1\n", 2, 3, false, false, false},
        {"[Trace]\nInfo=1\n", 4, 7, false, false, false},
        {"[Trace]\nDebug=1\n", 8, 15, false, false, false},
        {"[Trace]\nDebug=2\n", 16, 31, false, false, false},
        {"[Trace]\nDebug=3\n", 32, 63, false, false, false},
        // A deeper Debug asks for the most detail there is; any number other than 0 switches on.
        {"[Trace]\nDebug=4\n", 32, 63, false, false, false},
        {"[Trace]\nDebug=-1\n", 1, 1, false, false, false},
        {"[Trace]\nDebug=x\nInfo=yes\n", 1, 1, false, false, false},
        {"[Trace]\nInfo=2\n", 4, 7, false, false, false},
        {"[Trace]\nWarning=2\n", 2, 3, false, false, false},
        // Numbers beyond 32 bits, and beyond 64, are read whole: never the default.
        {"[Trace]\nInfo=4294967296\n", 4, 7, false, false, false},
        {"[Trace]\nDebug=2147483648\n", 32, 63, false, false, false},
        {"[Trace]\nDebug=-99999999999\nWarning=99999999999999999999999\n", 2, 3, false, false, false},
        {"[Trace]\nSaveMsg=4294967296\nConsoleOutput=-4294967296\nMonitorOn=18446744073709551616\n", 1, 1,
         true, true, true},
        {"[Trace]\nError=-1\nSaveMsg=2\nConsoleOutput=7\nMonitorOn=2\n", 1, 1, true, true, true},
        {"[Trace]\nError=1\nInfo=1\nWarning=1\n", 7, 7, false, false, false},
        {"[Trace]\nError=1\nDebug=2\n", 17, 31, false, false, false},
        {"[Trace]\nConsoleOutput=1\n", 1, 1, true, false, false},
        {"[Trace]\nSaveMsg=1\n", 1, 1, false, true, false},
        {"[Trace]\nMonitorOn=1\n", 1, 1, false, false, true},
        {"[trace]\ninfo=1\nsavemsg=1\n", 4, 7, false, true, false},
        {"[Other]\nInfo=1\n", 1, 1, false, false, false},
    };
    // The trace object exists before the options are loaded and before the server is published.
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszIni ? oCase.pszIni : "(no file)");
        CTempDir oDir;
        if (oCase.pszIni != nullptr)
        {
            std::ofstream(oDir.Path() + "Trace.ini") << oCase.pszIni;
        }
        CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
        CVelTrace oTrace("CMask", "mask");
        oServer.LoadOptions(oDir.Path() + "Trace.ini");
        EXPECT_EQ(oServer.GetMask(), oCase.iMask);
        EXPECT_EQ(oServer.GetConsoleOutput(), oCase.bConsole);
        EXPECT_EQ(oServer.GetSaveMsg(), oCase.bSave);
        EXPECT_EQ(oServer.GetMonitorOn(), oCase.bMonitor);
        // A source that has not registered with a published server reports 3.
        EXPECT_EQ(oTrace.GetMask(), 3);
        oServer.SetInstance();
        // GetSink registers the source, which then gets the widened mask; an id never handed out,
        // such as 999, gets the plain server mask.
        oTrace.GetSink(TRACE_ERROR);
        EXPECT_EQ(oTrace.GetMask(), oCase.iRegistered);
        EXPECT_EQ(oServer.GetSourceMask(oTrace.GetId()), oCase.iRegistered);
        EXPECT_EQ(oServer.GetSourceMask(999), oCase.iMask);
        oServer.Stop();
    }
}

TEST(TraceIni, MonitorSectionAndFixedLogin)
{
    CTempDir oDir;
    {
        CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
        oServer.LoadOptions(oDir.Path() + "Trace.ini");
        EXPECT_EQ(oServer.GetMonitorAddress(), "0.0.0.0");
        EXPECT_EQ(oServer.GetMonitorPort(), 15000);
        EXPECT_EQ(oServer.GetMaxConnections(), 0u);
        EXPECT_EQ(oServer.GetReserveConnections(), 0u);
    }
    std::ofstream(oDir.Path() + "Trace.ini")
        << "[Monitor]\nIPAddress=127.0.0.1\nPort=16000\nMaxConnections=3\nReserveConnections=1\n"
           "User=other\nPassword=other\n";
    CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
    oServer.LoadOptions(oDir.Path() + "Trace.ini");
    EXPECT_EQ(oServer.GetMonitorAddress(), "127.0.0.1");
    EXPECT_EQ(oServer.GetMonitorPort(), 16000);
    EXPECT_EQ(oServer.GetMaxConnections(), 3u);
    EXPECT_EQ(oServer.GetReserveConnections(), 1u);
    std::string oUser;
    std::string oPassword;
    // User and Password in the file are not taken: the login is fixed, and its password comes back
    // scrambled.
    oServer.GetMonitorLogin(oUser, oPassword);
    EXPECT_EQ(oUser, "quarnsley");
    // "quarnsley" scrambled: each byte XOR the previous output byte (first: the last input byte), XOR 9.
    std::string oExpected;
    // Seeded with the name's last byte; e.g. input 0x20 after output 0x10 gives 0x20 ^ 0x10 ^ 9 =
    // 0x39.
    unsigned char uPrevious = 'y';
    for (char c : std::string("quarnsley"))
    {
        uPrevious = static_cast<unsigned char>(static_cast<unsigned char>(c) ^ uPrevious ^ 9);
        oExpected += static_cast<char>(uPrevious);
    }
    EXPECT_EQ(oPassword, oExpected);
}

// Pool sizes beyond the bound (each costs two threads and a socket) are clamped to it, and a
// WARNING names the value used; values within it are taken as they are.
TEST(TraceIni, MonitorPoolSizesAreClamped)
{
    const uint32_t uBound = CVelTraceServer::MAX_MONITOR_CONNECTIONS;
    // Negatives and values beyond 32 or 64 bits end at the bound rather than wrapping; 64 is
    // within it and takes no warning; text that is no number gives 0.
    struct Case
    {
        const char* pszValue;
        uint32_t uUsed;
    } aoCases[] = {{"-1", uBound},
                   {"-3", uBound},
                   {"4294967295", uBound},
                   {"4294967296", uBound},
                   {"-4294967297", uBound},
                   {"99999999999999999999", uBound},
                   {"1100", uBound},
                   {"65", uBound},
                   {"64", uBound},
                   {"3", 3},
                   {"0", 0},
                   {"x", 0}};
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszValue);
        CTempDir oDir;
        // SaveMsg=1 gives a log to search, and Warning=1 lets the WARNING lines through the mask.
        CFileServer oServer(oDir, std::string("[Trace]\nSaveMsg=1\nWarning=1\n[Monitor]\nMaxConnections=") +
                                      oCase.pszValue + "\nReserveConnections=" + oCase.pszValue + "\n");
        EXPECT_EQ(oServer->GetMaxConnections(), oCase.uUsed);
        EXPECT_EQ(oServer->GetReserveConnections(), oCase.uUsed);
        oServer.Stop();
        std::string oText;
        // Day files start with Trace and the year; Trace.ini is left out.
        for (const std::string& oName : oDir.Files())
        {
            if (oName.rfind("Trace2", 0) == 0)
            {
                oText += ReadFile(oDir.Path() + oName);
            }
        }
        const bool bClamped = oCase.uUsed == uBound && std::string(oCase.pszValue) != "64";
        for (const char* pszKey : {"MaxConnections", "ReserveConnections"})
        {
            const std::string oLine =
                std::string("\tWARNING\tGlobal/-\tTrace.ini: [Monitor] ") + pszKey + "=";
            EXPECT_EQ(oText.find(oLine) != std::string::npos, bClamped) << oText;
            if (bClamped)
            {
                // The value as the file has it, not as it reads once wrapped.
                EXPECT_NE(oText.find(oLine + oCase.pszValue + " is outside 0..64; 64 is used.\n"),
                          std::string::npos)
                    << oText;
            }
        }
    }
}

// Options of a class live in [Trace-<class>] and are read from the file at each call; only 1 is
// true, "yes" and a missing key are false, and another class does not see them.
TEST(TraceIni, ObjectOptionsReadFreshWithoutTouchingTheServer)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nConsoleOutput=0\n[Trace-CDump]\nDumpFrames=1\nOther=0\nWord=yes\n");
    CVelTrace oTrace("CDump", "dump");
    CVelTrace oElse("CElse", "else");
    EXPECT_TRUE(oTrace.ReadObjectOption("DumpFrames"));
    EXPECT_FALSE(oTrace.ReadObjectOption("Other"));
    EXPECT_FALSE(oTrace.ReadObjectOption("Word"));
    EXPECT_FALSE(oTrace.ReadObjectOption("Missing"));
    EXPECT_FALSE(oElse.ReadObjectOption("DumpFrames"));
    // A changed file is read afresh, and the live switches stay as loaded.
    std::ofstream(oDir.Path() + "Trace.ini")
        << "[Trace]\nConsoleOutput=1\nInfo=1\n[Trace-CDump]\nDumpFrames=0\n";
    EXPECT_FALSE(oTrace.ReadObjectOption("DumpFrames"));
    EXPECT_FALSE(oServer->GetConsoleOutput());
    // Info=1 in the new file leaves the loaded mask at 1 as well.
    EXPECT_EQ(oServer->GetMask(), 1);
}

// A log line is stamp, level, source and text, tab-separated; an object shows as object/class, the
// global trace as Global/-, and a tab in the text is kept. INFO lies outside the Warning=1 mask, a
// null text writes nothing, and an unregistered id leaves the source empty: three lines.
TEST(TraceLog, FileLinesAndSources)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nSaveMsg=1\nWarning=1\n");
    CVelTrace oTrace("CClass", "obj");
    // The day file is named from this time, taken before anything is written.
    CVelLocalTime oNow = CVelLocalTime::Now();
    g_oGlobalTrace.Write(TRACE_WARNING, "from global");
    oTrace.Write(TRACE_ERROR, std::string("an error\twith tab"));
    oTrace.Write(TRACE_INFO, "filtered out");
    oTrace.Write(TRACE_ERROR, static_cast<const char*>(nullptr));
    oServer->PostText(TRACE_ERROR, 999, "unknown source");
    oServer.Stop();
    std::string oText = ReadFile(oDir.Path() + DayFile(oNow));
    std::vector<std::string> oLines = SplitLines(oText);
    ASSERT_EQ(oLines.size(), 3u) << oText;
    EXPECT_TRUE(
        std::regex_match(oLines[0], std::regex(std::string(s_pszStamp) + "\tWARNING\tGlobal/-\tfrom global")))
        << oLines[0];
    EXPECT_TRUE(std::regex_match(
        oLines[1], std::regex(std::string(s_pszStamp) + "\tERROR\tobj/CClass\tan error\twith tab")))
        << oLines[1];
    EXPECT_TRUE(
        std::regex_match(oLines[2], std::regex(std::string(s_pszStamp) + "\tERROR\t\tunknown source")))
        << oLines[2];
}

// SetTimeZone(20) is expected to be refused with an ERROR of the global trace, matched by the
// start of its text.
TEST(TraceLog, TimeZoneErrorsGoToGlobal)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nSaveMsg=1\n");
    CVelLocalTime oTime;
    oTime.SetTimeZone(20);
    oServer.Stop();
    std::string oText = ReadFile(oDir.Path() + DayFile(CVelLocalTime::Now()));
    EXPECT_NE(oText.find("\tERROR\tGlobal/-\tCVelLocalTime: Timezone im ung"), std::string::npos) << oText;
}

// The line's stamp and file come from the message's own time, and ".txt" replaces the usual
// extension; a null source becomes "Unknown " with a trailing space, an empty one an empty field.
TEST(TraceLog, SaveMessageSourceTexts)
{
    CTempDir oDir;
    CVelFileTraceServer oServer(oDir.Path().c_str(), ".txt");
    CVelTraceMsg oMessage(TRACE_INFO, 1, "text");
    oMessage.SetTime(CVelLocalTime(5, 3, 2009, 13, 4, 5, 6, 1));
    EXPECT_TRUE(oServer.SaveMessage(oMessage, nullptr));
    EXPECT_TRUE(oServer.SaveMessage(oMessage, ""));
    EXPECT_TRUE(oServer.SaveMessage(oMessage, "a/B"));
    oServer.Stop();
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090305.txt"), "05.03.2009 13:04:05.006\tINFO\tUnknown \ttext\n"
                                                           "05.03.2009 13:04:05.006\tINFO\t\ttext\n"
                                                           "05.03.2009 13:04:05.006\tINFO\ta/B\ttext\n");
}

// The file's old content is kept and lines are appended; each message goes to the file of its own
// date, so "late", stamped the 5th after a line of the 6th, joins the 5th's file.
TEST(TraceLog, DaySwitchByMessageStampAndAppend)
{
    CTempDir oDir;
    std::ofstream(oDir.Path() + "Trace20090305.log") << "kept\n";
    CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
    struct Step
    {
        int iDay;
        const char* pszText;
    } aoSteps[] = {{5, "a"}, {5, "b"}, {6, "c"}, {5, "late"}, {6, "d"}};
    for (const Step& oStep : aoSteps)
    {
        CVelTraceMsg oMessage(TRACE_ERROR, 1, oStep.pszText);
        oMessage.SetTime(CVelLocalTime(oStep.iDay, 3, 2009, 23, 59, 59, 999, 0));
        oServer.SaveMessage(oMessage, "s");
    }
    oServer.Stop();
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090305.log"), "kept\n"
                                                           "05.03.2009 23:59:59.999\tERROR\ts\ta\n"
                                                           "05.03.2009 23:59:59.999\tERROR\ts\tb\n"
                                                           "05.03.2009 23:59:59.999\tERROR\ts\tlate\n");
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090306.log"), "06.03.2009 23:59:59.999\tERROR\ts\tc\n"
                                                           "06.03.2009 23:59:59.999\tERROR\ts\td\n");
}

// With SaveMsg on, the log holds its descriptors from the moment the switch is read: lines and
// day changes still reach their files when the process has no descriptor left (monitor tools or
// a job took them all), and the descriptors stay closed to programs the process starts.
TEST(TraceLog, LinesAndDayChangesReachTheirFilesWithoutAFreeDescriptor)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's checks need descriptors of their own (they probe memory through a pipe), "
                    "also on the trace worker's thread, which meets its types whenever it starts";
#endif
    CTempDir oDir;
    std::ofstream(oDir.Path() + "Trace.ini") << "[Trace]\nSaveMsg=1\n";
    // Descriptors are used up in a forked child so this process keeps its own; the child reports 3
    // when the limit cannot be lowered, 4 when a log descriptor lacks close-on-exec, else 0.
    const pid_t iChild = fork();
    ASSERT_GE(iChild, 0);
    if (iChild == 0)
    {
        // The child reports by its exit status alone.
        int iStatus = 0;
        {
            CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
            // With SaveMsg=1, loading the options is where the server takes its descriptors,
            // before any are scarce.
            oServer.LoadOptions(oDir.Path() + "Trace.ini");
            rlimit oLimit{};
            getrlimit(RLIMIT_NOFILE, &oLimit);
            // A soft limit of 64 keeps the loop below short: it opens /dev/null until open fails,
            // leaving no descriptor free.
            oLimit.rlim_cur = 64;
            if (setrlimit(RLIMIT_NOFILE, &oLimit) != 0)
                _exit(3);
            while (open("/dev/null", O_RDONLY) != -1)
            {
            }
            struct Step
            {
                int iDay;
                const char* pszText;
            } aoSteps[] = {{5, "a"}, {6, "b"}, {5, "c"}, {7, "d"}};
            // Three days, with a return to the 5th: each change of day needs a file although
            // nothing more can be opened.
            for (const Step& oStep : aoSteps)
            {
                CVelTraceMsg oMessage(TRACE_ERROR, 1, oStep.pszText);
                oMessage.SetTime(CVelLocalTime(oStep.iDay, 3, 2009, 12, 0, 0, 0, 0));
                oServer.SaveMessage(oMessage, "s");
            }
            // Nothing of the log reaches a program the process starts.
            for (int iFd = 3; iFd < 64; ++iFd)
            {
                const int iFlags = fcntl(iFd, F_GETFD);
                char szPath[64];
                char szTarget[512] = {};
                std::snprintf(szPath, sizeof(szPath), "/proc/self/fd/%d", iFd);
                if (iFlags != -1 && readlink(szPath, szTarget, sizeof(szTarget) - 1) > 0 &&
                    std::string(szTarget).find("Trace2009") != std::string::npos &&
                    (iFlags & FD_CLOEXEC) == 0)
                    iStatus = 4;
            }
        }
        // _exit skips the exit handlers inherited from the parent; the server was destroyed at the
        // end of the block above.
        _exit(iStatus);
    }
    int iStatus = 0;
    ASSERT_EQ(waitpid(iChild, &iStatus, 0), iChild);
    ASSERT_TRUE(WIFEXITED(iStatus)) << iStatus;
    EXPECT_EQ(WEXITSTATUS(iStatus), 0);
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090305.log"), "05.03.2009 12:00:00.000\tERROR\ts\ta\n"
                                                           "05.03.2009 12:00:00.000\tERROR\ts\tc\n");
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090306.log"), "06.03.2009 12:00:00.000\tERROR\ts\tb\n");
    EXPECT_EQ(ReadFile(oDir.Path() + "Trace20090307.log"), "07.03.2009 12:00:00.000\tERROR\ts\td\n");
}

// The log folder does not exist yet: the save still returns true but the line is lost; once the
// folder is made, a direct save and a line through the worker both reach the day file.
TEST(TraceLog, UnwritableFolderIsSurvived)
{
    CTempDir oDir;
    std::string oLogDir = oDir.Path() + "later/";
    CFileServer oServer(oDir, "[Trace]\nSaveMsg=1\n", oLogDir.c_str());
    CVelTrace oTrace("CClass", "obj");
    CVelTraceMsg oMessage(TRACE_ERROR, 1, "lost");
    EXPECT_TRUE(oServer->SaveMessage(oMessage, "s"));
    ASSERT_EQ(mkdir(oLogDir.c_str(), 0700), 0);
    oMessage.Set(TRACE_ERROR, 1, "written");
    EXPECT_TRUE(oServer->SaveMessage(oMessage, "s"));
    oTrace.Write(TRACE_ERROR, "through the worker");
    oServer.Stop();
    std::string oText = ReadFile(oLogDir + DayFile(oMessage.GetTime()));
    EXPECT_EQ(oText.find("lost"), std::string::npos);
    EXPECT_NE(oText.find("\tERROR\ts\twritten\n"), std::string::npos) << oText;
    EXPECT_NE(oText.find("\tERROR\tobj/CClass\tthrough the worker\n"), std::string::npos) << oText;
}

// Only a regular file, or a link to one, takes the log: anything else in its place is a file that
// cannot be opened (the line is lost, the server goes on), and nothing waits for a reader.
TEST(TraceLog, OnlyARegularFileTakesTheLog)
{
    enum Kind
    {
        FIFO_WITHOUT_READER,
        FIFO_WITH_READER,
        LINK_TO_A_FILE,
        LINK_TO_A_DEVICE
    };
    const struct
    {
        const char* pszName;
        Kind eKind;
    } aoCases[] = {{"a FIFO without a reader", FIFO_WITHOUT_READER},
                   {"a FIFO with a reader", FIFO_WITH_READER},
                   {"a link to a regular file", LINK_TO_A_FILE},
                   {"a link to a device", LINK_TO_A_DEVICE}};
    for (const auto& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszName);
        CTempDir oDir;
        const std::string oLog = oDir.Path() + "Trace20090305.log";
        const std::string oTarget = oDir.Path() + "target.txt";
        int iReader = -1;
        switch (oCase.eKind)
        {
        case FIFO_WITHOUT_READER:
        case FIFO_WITH_READER:
            // Opening for reading with O_NONBLOCK does not wait for a writer, so this thread is
            // not held.
            ASSERT_EQ(mkfifo(oLog.c_str(), 0600), 0);
            if (oCase.eKind == FIFO_WITH_READER)
                iReader = open(oLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            break;
        case LINK_TO_A_FILE:
            ASSERT_TRUE(testsupport::WriteFile(oTarget, "kept\n"));
            ASSERT_EQ(symlink(oTarget.c_str(), oLog.c_str()), 0);
            break;
        case LINK_TO_A_DEVICE:
            ASSERT_EQ(symlink("/dev/null", oLog.c_str()), 0);
            break;
        }
        std::mutex oMutex;
        std::condition_variable oDone;
        bool bDone = false;
        bool bSaved = false;
        // The server runs on its own thread so that this thread can wait with a limit and free a
        // writer that is stuck.
        std::thread oWriter(
            [&]
            {
                CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
                CVelTraceMsg oMessage(TRACE_ERROR, 1, "line");
                oMessage.SetTime(CVelLocalTime(5, 3, 2009, 12, 0, 0, 0, 0));
                // Both saves must return true; the second meets the same unusable file again.
                const bool bResult = oServer.SaveMessage(oMessage, "s") && oServer.SaveMessage(oMessage, "s");
                oServer.Stop();
                std::lock_guard<std::mutex> oLock(oMutex);
                bSaved = bResult;
                bDone = true;
                oDone.notify_all();
            });
        {
            std::unique_lock<std::mutex> oLock(oMutex);
            // Gives up after 10 seconds, false when the writer has not finished.
            EXPECT_TRUE(oDone.wait_for(oLock, std::chrono::seconds(10), [&] { return bDone; }));
        }
        if (!bDone && iReader == -1)
            iReader = open(oLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); // releases a writer that waits
        oWriter.join();
        EXPECT_TRUE(bSaved);
        if (iReader != -1)
        {
            char acBuffer[256];
            // Nothing may have reached the FIFO: read returns 0 or fails for want of data.
            EXPECT_LE(read(iReader, acBuffer, sizeof(acBuffer)), 0);
            close(iReader);
        }
        // The link is followed and both lines are appended after the kept content.
        if (oCase.eKind == LINK_TO_A_FILE)
        {
            EXPECT_EQ(ReadFile(oTarget), "kept\n05.03.2009 12:00:00.000\tERROR\ts\tline\n"
                                         "05.03.2009 12:00:00.000\tERROR\ts\tline\n");
        }
    }
}

// Zones of half and three quarters of an hour: stamps show the local time to the minute, and a
// line just after local midnight goes into the new day's file.
TEST(TraceLog, ZonesOffByPartsOfAnHour)
{
    // Kept so TZ can be restored after the loop.
    const char* const pszOldTz = std::getenv("TZ");
    const std::string oOldTz = pszOldTz != nullptr ? pszOldTz : "";
    const struct
    {
        const char* pszZone;
        int iMonth; // a date with the zone's usual offset
    } aoCases[] = {
        {"Asia/Kolkata", 1}, {"Asia/Kathmandu", 1}, {"America/St_Johns", 1}, {"America/St_Johns", 7}};
    // Offsets of +5:30 and +5:45, and for St. John's a January and a July date with its winter and
    // summer offsets.
    for (const auto& oCase : aoCases)
    {
        SCOPED_TRACE(std::string(oCase.pszZone) + " in month " + std::to_string(oCase.iMonth));
        ASSERT_EQ(setenv("TZ", oCase.pszZone, 1), 0);
        // Now() looks the zone up again once a minute or after a lookup like this one.
        GetCurrentTimeZoneSeconds();
        // Stamped now, as every message is.
        const CVelLocalTime oNow = CVelLocalTime::Now();
        // Unix seconds of the stamp: universal ticks minus those of 1 January 1970, divided by
        // ticks per second.
        const std::time_t iNowSeconds =
            static_cast<std::time_t>((oNow.GetUniversalTicks() - CVelTime(1, 1, 1970, 0, 0, 0).GetTicks()) /
                                     CVelTimeSpan::TICKS_PER_SECOND);
        std::tm oLocal{};
        ASSERT_NE(localtime_r(&iNowSeconds, &oLocal), nullptr);
        char szExpected[32];
        // Day to seconds, the first 19 characters of the stamp, must equal the system's local time
        // for the same second.
        std::strftime(szExpected, sizeof(szExpected), "%d.%m.%Y %H:%M:%S", &oLocal);
        EXPECT_EQ(ToString(oNow).substr(0, 19), szExpected);
        // Local minus universal ticks is the system's offset, e.g. 19800 seconds at +5:30.
        EXPECT_EQ(oNow.GetTicks() - oNow.GetUniversalTicks(),
                  oLocal.tm_gmtoff * CVelTimeSpan::TICKS_PER_SECOND);

        // 00:01:30 local on the 15th, as the system places it.
        std::tm oMidnight{};
        oMidnight.tm_year = 2024 - 1900;
        oMidnight.tm_mon = oCase.iMonth - 1;
        oMidnight.tm_mday = 15;
        oMidnight.tm_min = 1;
        oMidnight.tm_sec = 30;
        // -1 lets mktime decide whether daylight saving applies on that date.
        oMidnight.tm_isdst = -1;
        const std::time_t iAfterMidnight = std::mktime(&oMidnight);
        // CVelTime's millisecond count for 1970 plus the mktime seconds times 1000, then given the
        // zone's offset at that instant.
        CVelLocalTime oTime(CVelTime(1, 1, 1970, 0, 0, 0).GetMilliseconds() + int64_t(iAfterMidnight) * 1000,
                            0);
        oTime.SetTimeZoneSeconds(GetTimeZoneSecondsAt(iAfterMidnight));
        CTempDir oDir;
        CVelFileTraceServer oServer(oDir.Path().c_str(), nullptr);
        CVelTraceMsg oMessage(TRACE_ERROR, 1, "after midnight");
        oMessage.SetTime(oTime);
        oServer.SaveMessage(oMessage, "s");
        oServer.Stop();
        char szDay[8];
        // Holds the two-digit month, 01 or 07.
        std::snprintf(szDay, sizeof(szDay), "%02d", oCase.iMonth);
        // At +5:30, 00:01:30 on the 15th is 18:31:30 universal time on the 14th, so only the local
        // date gives this single file.
        EXPECT_EQ(oDir.Files(), (std::vector<std::string>{std::string("Trace2024") + szDay + "15.log"}));
        EXPECT_EQ(ReadFile(oDir.Path() + "Trace2024" + szDay + "15.log"),
                  std::string("15.") + szDay + ".2024 00:01:30.000\tERROR\ts\tafter midnight\n");
    }
    // Restores TZ and looks the zone up again so later tests see it.
    if (pszOldTz != nullptr)
        setenv("TZ", oOldTz.c_str(), 1);
    else
        unsetenv("TZ");
    GetCurrentTimeZoneSeconds();
}

// Without SaveMsg not even an ERROR creates a day file.
TEST(TraceLog, NoFileWithoutSaveMsg)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nInfo=1\n");
    CVelTrace oTrace("CClass", "obj");
    oTrace.Write(TRACE_ERROR, "nowhere");
    oServer.Stop();
    EXPECT_EQ(oDir.Files(), std::vector<std::string>{"Trace.ini"});
}

// Buffered output is flushed first so it does not land in the file, and descriptor 1 is saved by
// dup to be put back.
TEST(TraceServer, ConsoleLines)
{
    CTempDir oDir;
    std::string oOutPath = oDir.Path() + "stdout.txt";
    std::fflush(stdout);
    int iSaved = dup(1);
    FILE* poOut = std::fopen(oOutPath.c_str(), "w");
    ASSERT_NE(poOut, nullptr);
    dup2(fileno(poOut), 1);
    {
        CFileServer oServer(oDir, "[Trace]\nConsoleOutput=1\nWarning=1\n");
        CVelTrace oTrace("CClass", "obj");
        g_oGlobalTrace.Write(TRACE_WARNING, "warned");
        oServer->PostText(TRACE_ERROR, 999, "no source");
        oTrace.Write(TRACE_ERROR, "SPECIAL: DELETE REQ!");
    }
    std::fflush(stdout);
    dup2(iSaved, 1);
    close(iSaved);
    std::fclose(poOut);
    std::vector<std::string> oLines = SplitLines(ReadFile(oOutPath));
    ASSERT_EQ(oLines.size(), 3u);
    // Spaces stand where the log has tabs; an id without a source leaves an empty name between two
    // spaces, and command-like text is printed as is.
    EXPECT_TRUE(std::regex_match(oLines[0], std::regex(std::string(s_pszStamp) + " WARNING Global/- warned")))
        << oLines[0];
    EXPECT_TRUE(std::regex_match(oLines[1], std::regex(std::string(s_pszStamp) + " ERROR  no source")))
        << oLines[1];
    EXPECT_TRUE(std::regex_match(
        oLines[2], std::regex(std::string(s_pszStamp) + " ERROR obj/CClass SPECIAL: DELETE REQ!")))
        << oLines[2];
}

// The console is a pipe that nobody reads: the worker stays inside its write. A stop with a
// deadline gives up on it then, instead of waiting with it; once someone reads, the worker writes
// on and the ordinary stop ends it.
TEST(TraceServer, StopByGivesUpOnAWorkerStuckInAWrite)
{
    CTempDir oDir;
    int aiPipe[2];
    ASSERT_EQ(pipe2(aiPipe, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string oPage(4096, 'x');
    while (write(aiPipe[1], oPage.data(), oPage.size()) > 0)
    {
    }
    // The pipe was filled while non-blocking, until write failed; now blocking, the worker's
    // console write stays inside write.
    ASSERT_EQ(fcntl(aiPipe[1], F_SETFL, 0), 0);
    std::fflush(stdout);
    const int iSaved = dup(1);
    // Descriptor 1 becomes the full pipe, and the original write end is closed.
    dup2(aiPipe[1], 1);
    close(aiPipe[1]);
    // Nothing may go to standard output while the worker holds it: results are checked after.
    bool bStopped = true;
    std::chrono::steady_clock::duration oTook{};
    {
        CFileServer oServer(oDir, "[Trace]\nConsoleOutput=1\nWarning=1\n");
        g_oGlobalTrace.Write(TRACE_WARNING, "held");
        const auto oStart = std::chrono::steady_clock::now();
        // The 300 ms deadline passes with the worker still in its write; the time taken is checked
        // below.
        bStopped = oServer->StopBy(oStart + std::chrono::milliseconds(300));
        oTook = std::chrono::steady_clock::now() - oStart;
        dup2(iSaved, 1);
        close(iSaved);
        // The pipe's last writer is the worker's write: it ends when that write has returned.
        std::string oRead;
        std::thread oReader(
            [&]
            {
                // Blocking reads until read returns 0, when every write end is closed.
                fcntl(aiPipe[0], F_SETFL, 0);
                char acBuffer[4096];
                ssize_t iRead;
                while ((iRead = read(aiPipe[0], acBuffer, sizeof(acBuffer))) > 0)
                {
                    oRead.append(acBuffer, size_t(iRead));
                }
            });
        oReader.join();
        close(aiPipe[0]);
        EXPECT_NE(oRead.find(" WARNING Global/- held\n"), std::string::npos);
    }
    // Checked after the block, with standard output back.
    EXPECT_FALSE(bStopped);
    EXPECT_LT(oTook, std::chrono::seconds(5));
}

// A stop with a deadline that can write everything does so, and leaves the server stopped.
TEST(TraceServer, StopByWritesEverythingItCan)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nInfo=1\nSaveMsg=1\n");
    CVelTrace oTrace("CClass", "obj");
    for (int i = 0; i < 100; ++i)
    {
        oTrace.Write(TRACE_INFO, "line " + std::to_string(i));
    }
    EXPECT_TRUE(oServer->StopBy(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(CVelTraceServer::GetInstance(), nullptr);
    oServer.Stop();
    const std::vector<std::string> oLines = SplitLines(ReadFile(oDir.Path() + DayFile(CVelLocalTime::Now())));
    ASSERT_EQ(oLines.size(), 100u);
    EXPECT_NE(oLines.back().find("\tline 99"), std::string::npos) << oLines.back();
}

// Destroying a trace object removes its source without writing a line, even with Debug=1; ids are
// not reused, the next source gets the following one.
TEST(TraceServer, UnregisterRemovesSourceWithoutOutput)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nSaveMsg=1\nDebug=1\n");
    int32_t iId;
    {
        CVelTrace oTrace("CGone", "gone");
        oTrace.Write(TRACE_ERROR, "before");
        iId = oTrace.GetId();
        EXPECT_EQ(oServer->GetSourceName(iId), "gone/CGone");
    }
    CVelTrace oOther("COther", "other");
    oOther.GetSink(TRACE_ERROR);
    EXPECT_EQ(oOther.GetId(), iId + 1);
    // The server's own Stop: the server still answers the lookups below.
    oServer->Stop();
    EXPECT_EQ(oServer->GetSourceName(iId), "");
    EXPECT_EQ(oServer->GetSourceName(iId + 1), "other/COther");
    std::string oText = ReadFile(oDir.Path() + DayFile(CVelLocalTime::Now()));
    EXPECT_EQ(SplitLines(oText).size(), 1u) << oText;
    EXPECT_EQ(oText.find("DELETE"), std::string::npos);
}

// Ids start at 1 on each server. The old object sits in a unique_ptr so it can be destroyed once
// the new server is published.
TEST(TraceServer, UnregisterAfterRestartDoesNotHitAnotherSource)
{
    CTempDir oDir;
    auto poOld = std::make_unique<CFileServer>(oDir, "");
    auto poTrace = std::make_unique<CVelTrace>("COld", "old");
    poTrace->GetSink(TRACE_ERROR);
    ASSERT_EQ(poTrace->GetId(), 1);
    // CFileServer::Stop, which destroys the old server.
    poOld->Stop();
    CFileServer oNew(oDir, "");
    CVelTrace oFresh("CFresh", "fresh");
    oFresh.GetSink(TRACE_ERROR);
    ASSERT_EQ(oFresh.GetId(), 1);
    // The old object's id 1 belongs to the old server: destroying it must not remove "fresh".
    poTrace.reset();
    oNew->Stop();
    EXPECT_EQ(oNew->GetSourceName(1), "fresh/CFresh");
}

// A monitor container that records what the server hands it.
class CRecordingMonitors : public IVelTraceMonitors
{
public:
    // "CWatched" is asked for 8, any other class name for 0.
    int32_t GetNameMask(const std::string& oClassName) override { return oClassName == "CWatched" ? 8 : 0; }
    int32_t GetMonitorMask(int32_t iSourceId) override { return iSourceId == m_iWatchedId ? 32 : 0; }
    // Locked because m_oTexts is read by the test while the server may still be forwarding.
    void ForwardMessage(const CVelTraceMsg& oMessage) override
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_oTexts.push_back(oMessage.GetText());
    }

    // -1 until a source is chosen; atomic because the test sets it while the server asks.
    std::atomic<int32_t> m_iWatchedId{-1};
    std::mutex m_oMutex;
    std::vector<std::string> m_oTexts;
};

// The container made last by MakeMonitors; the server owns it.
CRecordingMonitors* s_poMonitors = nullptr;
std::string s_oFactoryArguments;

std::unique_ptr<IVelTraceMonitors> MakeMonitors(uint32_t uMax, uint32_t uReserve, const std::string& oAddress,
                                                uint16_t uPort, CVelTraceServer&)
{
    s_oFactoryArguments =
        std::to_string(uMax) + " " + std::to_string(uReserve) + " " + oAddress + " " + std::to_string(uPort);
    auto poMonitors = std::make_unique<CRecordingMonitors>();
    s_poMonitors = poMonitors.get();
    return poMonitors;
}

// A value that is not what its key takes is traced with what is used instead; a monitor port
// beyond 16 bits is not cut (the monitor would listen where no tool looks): nothing listens, and
// an ERROR, traced whatever the levels, says so.
TEST(TraceIni, ValuesNotAsWrittenAreTraced)
{
    // The lines after [Trace], the line expected in the log (null: nothing about Trace.ini at
    // all), and whether monitors are made.
    struct Case
    {
        const char* pszIni;
        const char* pszLine;
        bool bMonitors;
    } aoCases[] = {
        {"Info=2\n", "\tWARNING\tGlobal/-\tTrace.ini: [Trace] Info=2 is neither 0 nor 1; 1 is used.\n",
         false},
        {"Warning=1\nDebug=4\n",
         "\tWARNING\tGlobal/-\tTrace.ini: [Trace] Debug=4 is outside 0..3; 3 is used.\n", false},
        {"MonitorOn=1\n[Monitor]\nPort=70000\nMaxConnections=2\n",
         "\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=70000 is outside 0..65535; the trace monitor does not "
         "listen.\n",
         false},
        {"MonitorOn=1\n[Monitor]\nPort=-1\nMaxConnections=2\n",
         "\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=-1 is outside 0..65535; the trace monitor does not "
         "listen.\n",
         false},
        {"MonitorOn=1\n[Monitor]\nPort=65535\nMaxConnections=2\n", nullptr, true},
        // Beyond 32 bits a port is no less outside: neither cut nor the default 15000.
        {"MonitorOn=1\n[Monitor]\nPort=4294967296\nMaxConnections=2\n",
         "\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=4294967296 is outside 0..65535; the trace monitor "
         "does not "
         "listen.\n",
         false},
        {"MonitorOn=1\n[Monitor]\nPort=2147483648\nMaxConnections=2\n",
         "\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=2147483648 is outside 0..65535; the trace monitor "
         "does not "
         "listen.\n",
         false},
        {"MonitorOn=1\n[Monitor]\nPort=0099999999999\nMaxConnections=2\n",
         "\tERROR\tGlobal/-\tTrace.ini: [Monitor] Port=99999999999 is outside 0..65535; the trace monitor "
         "does not "
         "listen.\n",
         false},
        {"Info=4294967296\n",
         "\tWARNING\tGlobal/-\tTrace.ini: [Trace] Info=4294967296 is neither 0 nor 1; 1 is used.\n", false},
        {"Warning=1\nDebug=2147483648\n",
         "\tWARNING\tGlobal/-\tTrace.ini: [Trace] Debug=2147483648 is outside 0..3; 3 is used.\n", false},
    };
    for (const Case& oCase : aoCases)
    {
        SCOPED_TRACE(oCase.pszIni);
        s_poMonitors = nullptr;
        // Set only while the server loads and is published, so no later server makes recording
        // monitors.
        CVelTraceServer::SetMonitorFactory(&MakeMonitors);
        CTempDir oDir;
        CFileServer oServer(oDir, std::string("[Trace]\nSaveMsg=1\n") + oCase.pszIni);
        CVelTraceServer::SetMonitorFactory(nullptr);
        EXPECT_EQ(s_poMonitors != nullptr, oCase.bMonitors);
        oServer.Stop();
        std::string oText;
        for (const std::string& oName : oDir.Files())
        {
            if (oName.rfind("Trace2", 0) == 0)
            {
                oText += ReadFile(oDir.Path() + oName);
            }
        }
        // A port written with leading zeros is named by its value, 99999999999.
        if (oCase.pszLine != nullptr)
        {
            EXPECT_NE(oText.find(oCase.pszLine), std::string::npos) << oText;
        }
        else
        {
            EXPECT_EQ(oText.find("Trace.ini"), std::string::npos) << oText;
        }
    }
}

TEST(TraceServer, MonitorInterface)
{
    struct Case
    {
        bool bMonitorOn;
        int32_t iWatchedMask;
        int32_t iPlainMask;
        size_t uForwarded;
    } aoCases[] = {{false, 1, 1, 0}, {true, 15, 1, 2}};
    for (const Case& oCase : aoCases)
    {
        s_poMonitors = nullptr;
        s_oFactoryArguments.clear();
        CVelTraceServer::SetMonitorFactory(&MakeMonitors);
        CTempDir oDir;
        CFileServer oServer(oDir, std::string("[Trace]\nMonitorOn=") + (oCase.bMonitorOn ? "1" : "0") +
                                      "\n[Monitor]\nPort=4464\nMaxConnections=2\n");
        CVelTrace oWatched("CWatched", "w");
        CVelTrace oPlain("CPlain", "p");
        // 1024 is in no mask here, so no sink is given.
        EXPECT_FALSE(oWatched.GetSink(1024));
        EXPECT_FALSE(oPlain.GetSink(1024));
        EXPECT_EQ(oWatched.GetMask(), oCase.iWatchedMask);
        EXPECT_EQ(oPlain.GetMask(), oCase.iPlainMask);
        oWatched.Write(TRACE_DEBUG, "debug");
        oPlain.Write(TRACE_ERROR, "error");
        oPlain.Write(TRACE_DEBUG, "dropped");
        if (oCase.bMonitorOn)
        {
            ASSERT_NE(s_poMonitors, nullptr);
            EXPECT_EQ(s_oFactoryArguments, "2 0 0.0.0.0 4464");
            // A monitor asks for a known source: its mask moves with the next use.
            s_poMonitors->m_iWatchedId = oPlain.GetId();
            oServer->UpdateMonitorMask(oPlain.GetId(), true);
            oPlain.GetSink(TRACE_ERROR);
            EXPECT_EQ(oPlain.GetMask(), 63);
            oServer->UpdateMonitorMask(oPlain.GetId(), false);
            oPlain.GetSink(TRACE_ERROR);
            EXPECT_EQ(oPlain.GetMask(), 1);
        }
        else
        {
            EXPECT_EQ(s_poMonitors, nullptr);
        }
        CRecordingMonitors* poMonitors = s_poMonitors;
        std::vector<std::string> oTexts;
        if (poMonitors != nullptr)
        {
            // Stopping drains the queue to the container before the server lets it go.
            oServer->Stop();
            std::lock_guard<std::mutex> oLock(poMonitors->m_oMutex);
            oTexts = poMonitors->m_oTexts;
        }
        EXPECT_EQ(oTexts.size(), oCase.uForwarded);
        CVelTraceServer::SetMonitorFactory(nullptr);
    }
}

// Monitors whose mask for a source is the value of the moment; the first question is held until
// the test lets it answer, with the value it read before it was held. Questions by class name
// are asked too only with m_bNames (0 without).
class CHeldMonitors : public IVelTraceMonitors
{
public:
    // Name questions go through GetMonitorMask, so one of them can be the held first question.
    int32_t GetNameMask(const std::string&) override { return m_bNames ? GetMonitorMask(0) : 0; }
    int32_t GetMonitorMask(int32_t) override
    {
        // Read before waiting: a held question answers with the mask of the moment it was asked.
        const int32_t iMask = m_iMask;
        std::unique_lock<std::mutex> oLock(m_oMutex);
        // Counted under the lock; only the first question is held, later ones answer at once.
        if (m_iAsked++ == 0)
        {
            m_bFirstHeld = true;
            m_oChanged.notify_all();
            m_oChanged.wait(oLock, [&] { return m_bRelease; });
        }
        return iMask;
    }
    void ForwardMessage(const CVelTraceMsg&) override {}

    // Waits until the first question is held; false when none came in time.
    bool WaitUntilHeld()
    {
        std::unique_lock<std::mutex> oLock(m_oMutex);
        return m_oChanged.wait_for(oLock, std::chrono::seconds(10), [&] { return m_bFirstHeld; });
    }
    void ReleaseHeld()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_bRelease = true;
        m_oChanged.notify_all();
    }

    std::atomic<int32_t> m_iMask{0};
    std::atomic<bool> m_bNames{false};
    std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    int m_iAsked = 0;
    bool m_bFirstHeld = false;
    bool m_bRelease = false;
};

CHeldMonitors* s_poHeldMonitors = nullptr;

std::unique_ptr<IVelTraceMonitors> MakeHeldMonitors(uint32_t, uint32_t, const std::string&, uint16_t,
                                                    CVelTraceServer&)
{
    auto poMonitors = std::make_unique<CHeldMonitors>();
    s_poHeldMonitors = poMonitors.get();
    return poMonitors;
}

// Errors only, and the monitors switched on as held monitors; null when none were made.
CHeldMonitors* SwitchOnHeldMonitors(CVelTraceServer& oServer)
{
    s_poHeldMonitors = nullptr;
    CVelTraceServer::SetMonitorFactory(&MakeHeldMonitors);
    // The factory is in place only while SetMonitorOn makes the container.
    oServer.SetMask(TRACE_ERROR);
    oServer.SetMonitorOn(true);
    CVelTraceServer::SetMonitorFactory(nullptr);
    return s_poHeldMonitors;
}

// Two updates of a source's monitor mask at once (two tools changing their filters): the mask
// asked for last is the one that stays, not the older one that took longer to be stored.
TEST(TraceServer, LaterMonitorMaskUpdateWins)
{
    testsupport::CRecordingTraceServer oServer;
    CHeldMonitors* poMonitors = SwitchOnHeldMonitors(oServer);
    ASSERT_NE(poMonitors, nullptr);
    CHeldMonitors& oMonitors = *poMonitors;
    CVelTrace oSource("CRaced", "raced");
    oSource.GetSink(TRACE_ERROR);
    const int32_t iId = oSource.GetId();
    ASSERT_GT(iId, 0);

    // The older update reads TRACE_ERROR and then waits inside the container.
    oMonitors.m_iMask = TRACE_ERROR;
    std::thread oOlder([&] { oServer.UpdateMonitorMask(iId, true); });
    {
        std::unique_lock<std::mutex> oLock(oMonitors.m_oMutex);
        ASSERT_TRUE(oMonitors.m_oChanged.wait_for(oLock, std::chrono::seconds(10),
                                                  [&] { return oMonitors.m_bFirstHeld; }));
    }
    // The newer update reads TRACE_INFO; as the second question it is not held.
    oMonitors.m_iMask = TRACE_INFO;
    std::atomic<bool> bNewerDone{false};
    std::thread oNewer(
        [&]
        {
            oServer.UpdateMonitorMask(iId, true);
            bNewerDone = true;
        });
    // The newer update may be stored before the older one is: a short while lets it. The older
    // mask, asked before the newer change, must not be the one that stays either way.
    const auto oEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!bNewerDone && std::chrono::steady_clock::now() < oEnd)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard<std::mutex> oLock(oMonitors.m_oMutex);
        oMonitors.m_bRelease = true;
        oMonitors.m_oChanged.notify_all();
    }
    oOlder.join();
    oNewer.join();
    // The newer answer, widened, is what the server must keep.
    EXPECT_EQ(oServer.GetSourceMask(iId), CVelTraceServer::WidenMask(TRACE_INFO));
    oServer.Stop();
    s_poHeldMonitors = nullptr;
}

// A source that registers while a monitor changes what it asks for: the mask the source was
// asked for before the change is never the one that stays. A new source asked by its class name
// and stored after the tool's filter was set and its sources updated (it was not among them), and
// a source registering again under a new name, asked by id and stored after an update of that id,
// both end with the mask asked for last.
TEST(TraceServer, RegistrationAcrossAMonitorChangeKeepsTheNewMask)
{
    for (const bool bNew : {true, false})
    {
        SCOPED_TRACE(bNew ? "new source" : "known source, renamed");
        testsupport::CRecordingTraceServer oServer;
        CHeldMonitors* poMonitors = SwitchOnHeldMonitors(oServer);
        ASSERT_NE(poMonitors, nullptr);
        CHeldMonitors& oMonitors = *poMonitors;
        CVelTrace oSource("CRacing", "racing");
        // A new source is held in its question by class name. A known source registers while name
        // questions return 0 without being counted; the rename makes the next GetSink register
        // again and ask by id, which is held.
        if (bNew)
        {
            oMonitors.m_bNames = true;
        }
        else
        {
            oSource.GetSink(TRACE_ERROR);
            oSource.SetObjectName("renamed");
        }
        std::thread oRegistering([&] { oSource.GetSink(TRACE_ERROR); });
        ASSERT_TRUE(oMonitors.WaitUntilHeld());
        // What a session does when its tool sets a filter: note the change, then update the
        // sources it concerns that are registered.
        oMonitors.m_iMask = TRACE_INFO;
        oServer.NoteMonitorFilterChange();
        std::list<std::pair<int32_t, std::string>> oSources;
        oServer.GetSourceList(oSources);
        for (const auto& oEntry : oSources)
            oServer.UpdateMonitorMask(oEntry.first, true);
        oMonitors.ReleaseHeld();
        oRegistering.join();
        const int32_t iId = oSource.GetId();
        ASSERT_GT(iId, 0);
        // The source stored after the filter change keeps the mask asked last, and the next
        // GetSink brings it to the object.
        EXPECT_EQ(oServer.GetSourceMask(iId), CVelTraceServer::WidenMask(TRACE_INFO));
        oSource.GetSink(TRACE_ERROR);
        EXPECT_EQ(oSource.GetMask(), CVelTraceServer::WidenMask(TRACE_INFO));
        oServer.Stop();
        s_poHeldMonitors = nullptr;
    }
}

// Six threads write 5000 numbered messages each; every thread's numbers must appear in order from
// 0 with none missing, 30000 in all.
TEST(TraceServer, EveryMessageWrittenInPerThreadOrder)
{
    CTempDir oDir;
    CFileServer oServer(oDir, "[Trace]\nSaveMsg=1\n");
    const int iThreads = 6;
    const int iMessages = 5000;
    std::vector<std::thread> oThreads;
    for (int t = 0; t < iThreads; ++t)
    {
        oThreads.emplace_back(
            [t]
            {
                CVelTrace oTrace("CWriter", ("w" + std::to_string(t)).c_str());
                for (int i = 0; i < iMessages; ++i)
                {
                    if (CVelTraceSink oSink = oTrace.GetSink(TRACE_ERROR))
                    {
                        std::ostringstream oText;
                        oText << t << ' ' << i;
                        oTrace.Write(TRACE_ERROR, oText, oSink);
                    }
                }
            });
    }
    for (std::thread& oThread : oThreads)
    {
        oThread.join();
    }
    oServer.Stop();
    std::string oText;
    for (const std::string& oName : oDir.Files())
    {
        if (oName.rfind("Trace2", 0) == 0)
        {
            oText += ReadFile(oDir.Path() + oName);
        }
    }
    std::vector<int> oNext(iThreads, 0);
    int iCount = 0;
    for (const std::string& oLine : SplitLines(oText))
    {
        // The text after the last tab: "thread index".
        std::string oMessage = oLine.substr(oLine.rfind('\t') + 1);
        int iThread = 0;
        int iIndex = 0;
        ASSERT_EQ(std::sscanf(oMessage.c_str(), "%d %d", &iThread, &iIndex), 2) << oLine;
        ASSERT_EQ(iIndex, oNext[size_t(iThread)]) << "thread " << iThread;
        ++oNext[size_t(iThread)];
        ++iCount;
    }
    EXPECT_EQ(iCount, iThreads * iMessages);
}

// Without its worker (the system gave no thread) the server writes each message on the thread
// that posts it, before the post returns, in each thread's order; the first line says why.
TEST(TraceServer, WithoutItsWorkerWritesOnThePostingThread)
{
    // The next thread start fails, so the server below runs without its worker, as its first
    // message says.
    FailNextThreadStarts(1);
    testsupport::CRecordingTraceServer oServer;
    const int iThreads = 4;
    const int iMessages = 200;
    std::atomic<int> iUnwritten{0};
    std::vector<std::thread> oThreads;
    for (int t = 0; t < iThreads; ++t)
    {
        oThreads.emplace_back(
            [&, t]
            {
                CVelTrace oTrace("CWriter", ("w" + std::to_string(t)).c_str());
                for (int i = 0; i < iMessages; ++i)
                {
                    const std::string oText = std::to_string(t) + " " + std::to_string(i);
                    oTrace.Write(TRACE_ERROR, oText);
                    bool bWritten = false;
                    // Right after Write returns, the text must already be among the written
                    // messages.
                    for (const testsupport::TracedMessage& oMessage : oServer.Written())
                        bWritten = bWritten || std::get<2>(oMessage) == oText;
                    iUnwritten += bWritten ? 0 : 1;
                }
            });
    }
    for (std::thread& oThread : oThreads)
    {
        oThread.join();
    }
    EXPECT_EQ(iUnwritten.load(), 0);
    const std::vector<testsupport::TracedMessage> oMessages = oServer.StopAndTake();
    ASSERT_FALSE(oMessages.empty());
    EXPECT_EQ(oMessages.front(),
              testsupport::TracedMessage(
                  TRACE_ERROR, "",
                  "The trace worker thread could not be started: trace messages are written synchronously."));
    std::vector<int> oNext(iThreads, 0);
    // From the second message on, each thread's indices come in order.
    for (size_t u = 1; u < oMessages.size(); ++u)
    {
        int iThread = 0;
        int iIndex = 0;
        ASSERT_EQ(std::sscanf(std::get<2>(oMessages[u]).c_str(), "%d %d", &iThread, &iIndex), 2);
        ASSERT_EQ(iIndex, oNext[size_t(iThread)]) << "thread " << iThread;
        ++oNext[size_t(iThread)];
    }
    EXPECT_EQ(oMessages.size(), size_t(iThreads * iMessages + 1));
}

// Without its worker a posting thread writes under whatever it holds, a monitor pool's mutex
// included: the monitors, whose container takes that mutex and whose sends wait for tools, are not
// called then. The console and the log get every message; how many the monitors missed is
// traced at the end.
TEST(TraceServer, WithoutItsWorkerTheMonitorsAreNotCalledOnThePostingThread)
{
    FailNextThreadStarts(1);
    testsupport::CRecordingTraceServer oServer;
    s_poMonitors = nullptr;
    CVelTraceServer::SetMonitorFactory(&MakeMonitors);
    oServer.SetMonitorOn(true);
    CVelTraceServer::SetMonitorFactory(nullptr);
    ASSERT_NE(s_poMonitors, nullptr);
    CRecordingMonitors& oMonitors = *s_poMonitors;
    CVelTrace oTrace("CPoster", "poster");
    for (int i = 0; i < 3; ++i)
        oTrace.Write(TRACE_ERROR, "posted " + std::to_string(i));
    {
        std::lock_guard<std::mutex> oLock(oMonitors.m_oMutex);
        // None of the three messages reached the container while being posted.
        EXPECT_TRUE(oMonitors.m_oTexts.empty());
    }
    const std::vector<testsupport::TracedMessage> oMessages = oServer.StopAndTake();
    std::vector<std::string> oTexts;
    for (const testsupport::TracedMessage& oMessage : oMessages)
        oTexts.push_back(std::get<2>(oMessage));
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(std::find(oTexts.begin(), oTexts.end(), "posted " + std::to_string(i)), oTexts.end());
    ASSERT_FALSE(oMessages.empty());
    // The last message is a WARNING counting the messages the monitors missed.
    EXPECT_EQ(std::get<0>(oMessages.back()), TRACE_WARNING);
    EXPECT_NE(std::get<2>(oMessages.back())
                  .find(" trace messages were not sent to the trace monitors: no trace worker thread ran."),
              std::string::npos);
    // Nothing reached the container after the stop either.
    std::lock_guard<std::mutex> oLock(oMonitors.m_oMutex);
    EXPECT_TRUE(oMonitors.m_oTexts.empty());
}

} // namespace
