// What a hex image traces while it loads and saves, as a running trace server receives it.
#include "hexfile.h"
#include "hexfile_testutil.h"
#include "recordingtraceserver.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

using hextest::TempDir;
using testsupport::WriteFile;

namespace
{

using Message = testsupport::TracedMessage;
using CRecordingServer = testsupport::CRecordingTraceServer;

// The image gets its name before any load, so every message it traces carries that name followed
// by "/CHexfile" as its source. The inner scope ends the image before the server is drained.
TEST(HexTrace, LoadAndSaveTraceThroughTheImagesOwnObject)
{
    TempDir oDir;
    ASSERT_TRUE(oDir.Valid());
    const std::string sBad = oDir.Path("bad.hex");
    const std::string sEmpty = oDir.Path("empty.hex");
    const std::string sSrec = oDir.Path("s5.s19");
    // The checksum byte of this one Intel record does not match, so the load is expected to stop
    // with HEXFILE_ERR_CHECKSUM and to trace the rejected line.
    ASSERT_TRUE(WriteFile(sBad, ":0300000001020305\r\n"));
    ASSERT_TRUE(WriteFile(sEmpty, ""));
    // This file holds an S0 header, which is expected to be ignored at debug level, and an S5
    // record, which is expected to be warned about. Neither adds data, yet the load returns
    // HEXFILE_OK.
    ASSERT_TRUE(WriteFile(sSrec, "S00600004844521B\nS5030001FB\n"));

    // The server is made before the image, so that it records the first load, and it lives past
    // the image's scope.
    CRecordingServer oServer;
    {
        CHexfile oHex;
        oHex.SetObjectName("CMainBatchWindow:m_pHexfile");
        EXPECT_EQ(oHex.LoadFile(sBad.c_str(), HEXFORMAT_AUTO), HEXFILE_ERR_CHECKSUM);
        // An empty file never reaches line parsing. It traces a warning and then an error with
        // empty text.
        EXPECT_EQ(oHex.LoadFile(sEmpty.c_str(), HEXFORMAT_AUTO), HEXFILE_ERR_NO_DATA);
        EXPECT_EQ(oHex.LoadFile(sSrec.c_str(), HEXFORMAT_AUTO), HEXFILE_OK);
        // Writes to /dev/full fail for lack of space, so the save fails only after opening.
        EXPECT_EQ(oHex.SaveFile("/dev/full", HEXFORMAT_INTEL), HEXFILE_ERR_SAVE);
    }
    const std::string sSource = "CMainBatchWindow:m_pHexfile/CHexfile";
    const std::vector<Message> oExpected{
        {TRACE_INFO, sSource, "Datei " + sBad + " wird geladen. "},
        {TRACE_DEBUG3, sSource, "start reading input lines."},
        {TRACE_DEBUG3, sSource, "reading input lines completed."},
        {TRACE_DEBUG3, sSource, "input lines converted to internal data structure."},
        {TRACE_DEBUG3, sSource, "internal byte map is destructed."},
        {TRACE_ERROR, sSource, "Invalid checksum in data line: :0300000001020305."},
        {TRACE_WARNING, sSource, "Eingabe " + sEmpty + " enth\xC3\xA4lt keine Daten."},
        {TRACE_ERROR, sSource, ""},
        {TRACE_INFO, sSource, "Datei " + sSrec + " wird geladen. "},
        {TRACE_DEBUG3, sSource, "start reading input lines."},
        {TRACE_DEBUG, sSource, "Ignored S-record format: S00600004844521B"},
        {TRACE_WARNING, sSource, "Not supported S-record format: S5030001FB"},
        {TRACE_DEBUG3, sSource, "reading input lines completed."},
        {TRACE_DEBUG3, sSource, "input lines converted to internal data structure."},
        {TRACE_DEBUG3, sSource, "internal byte map is destructed."},
        {TRACE_ERROR, sSource, "File </dev/full> could not be saved.\n\n"},
    };
    std::vector<Message> oGot;
    for (const Message& oMessage : oServer.StopAndTake())
    {
        // Only this image's messages; the server may see others of the process.
        if (std::get<1>(oMessage) == sSource)
        {
            oGot.push_back(oMessage);
        }
    }
    // Whole tuples are compared, so the levels, the texts and their order must all match.
    EXPECT_EQ(oGot, oExpected);
}

} // namespace
