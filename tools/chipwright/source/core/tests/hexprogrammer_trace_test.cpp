// What the programming engine traces during a job, as a running trace server receives it.
#include "hexprogrammer.h"
#include "iprogressdialog.h"
#include "programmertestsupport.h"
#include "recordingtraceserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using namespace testsupport;

namespace
{
using Message = testsupport::TracedMessage;
using CRecordingServer = testsupport::CRecordingTraceServer;

// Source name of the engine's own messages; From keeps only messages whose source equals this or
// kGlobal, so messages from the embedded client, which use a different source, are left out.
const std::string kEngine = "IProgressDialog:m_pProgrammer/CHexProgrammer";
const std::string kGlobal = "Global/-";

// Returns, in their original order, the messages whose source (tuple element 1) equals any entry
// of sources; an empty sources list yields an empty result.
std::vector<Message> From(const std::vector<Message>& messages, const std::vector<std::string>& sources)
{
    std::vector<Message> result;
    for (const Message& message : messages)
    {
        if (std::find(sources.begin(), sources.end(), std::get<1>(message)) != sources.end())
            result.push_back(message);
    }
    return result;
}

// Runs one job through the worker while a recording server runs; returns what it received.
std::vector<Message> TraceJob(standin::StandinAdapter& adapter, CHexfile& image, uint8_t writeMode,
                              int cancelAtStep = 0)
{
    // The server is created before the dialog so it records the whole job; the inner scope ends
    // the dialog before StopAndTake, so anything traced while it is torn down is still captured.
    CRecordingServer server;
    {
        RecordingDialog dialog;
        // The hook calls Cancel when the dialog reports the step equal to cancelAtStep; the cancel
        // case passes 2.
        dialog.m_oStepHook = [cancelAtStep](RecordingDialog& d, int step)
        {
            if (step == cancelAtStep)
                d.Cancel();
        };
        CHexProgrammerEx* programmer = dialog.CreateProgrammer(&image);
        programmer->SetConnection("127.0.0.1", adapter.Port());
        programmer->SetParameters(0, 100, EEPromTypeFields{256, 16, 0x0008, false, 0});
        dialog.m_bWriteMode = writeMode;
        // EXPECT rather than ASSERT, so a failed start or wait still reaches DeleteWorker and
        // StopAndTake instead of returning early.
        EXPECT_TRUE(dialog.StartWorker());
        EXPECT_TRUE(dialog.WaitFinished());
        dialog.DeleteWorker();
    }
    return server.StopAndTake();
}

standin::ChipConfig SmallChip(uint32_t strap = 0)
{
    return standin::MakeChip(256, 16, 8, 0, strap);
}
} // namespace

TEST(HexProgrammerTrace, WriteJob)
{
    // The adapter must be started before TraceJob, since the programmer connects to its port.
    standin::StandinAdapter adapter(1, {SmallChip()});
    ASSERT_TRUE(adapter.Start());
    CHexfile image;
    // 40 bytes at 0x0C deliberately straddle the 16-byte boundaries, so the write is split into
    // uneven packets.
    image.AddBlock(0x0C, RandomBytes(40, 1).data(), 40);
    const auto messages = TraceJob(adapter, image, 1);

    // The trace line embeds the adapter's port, so the expected text is built from it at run time.
    const std::string port = std::to_string(adapter.Port());
    // Expected packets follow the boundaries: 0x0C to 0x10 gives 4 bytes, then 16 at 0x10 and 16
    // at 0x20, leaving 40 - 36 = 4 at 0x30; the read-back is one 40-byte packet. The comparison
    // checks order and exact text.
    EXPECT_EQ(
        From(messages, {kEngine, kGlobal}),
        (std::vector<Message>{
            {TRACE_DEBUG, kEngine, "Network client fuer I2C wird gestartet, IP=127.0.0.1, Port=" + port},
            {TRACE_INFO, kEngine, "Writing data block at Offset 0xc, length= 40"},
            {TRACE_DEBUG, kEngine, "Packet # 1 written at Offset 0xc, length= 4, RC=0"},
            {TRACE_DEBUG, kEngine, "Packet # 2 written at Offset 0x10, length= 16, RC=0"},
            {TRACE_DEBUG, kEngine, "Packet # 3 written at Offset 0x20, length= 16, RC=0"},
            {TRACE_DEBUG, kEngine, "Packet # 4 written at Offset 0x30, length= 4, RC=0"},
            {TRACE_INFO, kEngine, "Reading data at Offset 0xc, length= 40"},
            {TRACE_DEBUG, kEngine, "Packet #1 read from Offset 0xc, length= 40, RC=0"},
            {TRACE_DEBUG, kEngine, "Verify of memory block okay."},
            {TRACE_DEBUG2, kGlobal, "ShowResult RetCode=0x0"},
            {TRACE_DEBUG, kEngine, "CHexProgrammerEx::ProgressEnd. RetCode=0x0"},
            {TRACE_DEBUG, kEngine, "Network client wird beendet"},
        }));
    // The client inside carries the programmer's name.
    EXPECT_TRUE(
        std::any_of(messages.begin(), messages.end(),
                    [](const Message& m)
                    { return std::get<1>(m).rfind("IProgressDialog:m_pProgrammer:m_oClient/", 0) == 0; }));
}

TEST(HexProgrammerTrace, FailuresAndCancel)
{
    struct Case
    {
        const char* name;
        uint32_t strap;
        bool stuckBit;
        uint8_t writeMode;
        int cancelAtStep;
        Message expected;
        std::string result;
    };
    // Each case checks only that one engine message and one Global ShowResult message appear
    // somewhere in the filtered trace, regardless of order or of other messages.
    const Case cases[] = {
        {"verify mismatch",
         0,
         true,
         1,
         0,
         {TRACE_ERROR, kEngine, "Verify of memory block failed."},
         "ShowResult RetCode=0x2000000"},
        {"read fails",
         1,
         false,
         0,
         0,
         {TRACE_ERROR, kEngine, "Reading of memory block failed."},
         "ShowResult RetCode=0x120"},
        {"cancelled",
         0,
         false,
         1,
         2,
         {TRACE_WARNING, kEngine, "Operation is cancelled, no longer transferring data."},
         "ShowResult RetCode=0x3000000"},
    };
    for (const Case& c : cases)
    {
        // Names the case in failure output, since all cases share one loop body.
        SCOPED_TRACE(c.name);
        // A fresh adapter per case, so the strap and any stuck bits do not carry over to later
        // cases.
        standin::StandinAdapter adapter(1, {SmallChip(c.strap)});
        // Stuck bits make the read-back differ from the all-zero image written, which drives the
        // verify failure.
        if (c.stuckBit)
            adapter.StickBits(0, 3, 0x80, 0x80);
        ASSERT_TRUE(adapter.Start());
        CHexfile image;
        image.AddBlock(0, std::vector<uint8_t>(32, 0x00).data(), 32);
        const auto messages = From(TraceJob(adapter, image, c.writeMode, c.cancelAtStep), {kEngine, kGlobal});
        // Message comparison uses tuple equality, so level, source and text must all match.
        EXPECT_NE(std::find(messages.begin(), messages.end(), c.expected), messages.end());
        EXPECT_NE(std::find(messages.begin(), messages.end(), Message{TRACE_DEBUG2, kGlobal, c.result}),
                  messages.end());
    }
}
