// How a job's progress travels from its worker thread to the window that shows it, without the
// toolkit: the worker turns each progress call into a small notice and stores what a notice does
// not carry; the GUI thread takes the notices in the order they were queued and learns from them
// where the bar stands and whether the job has ended.
#pragma once

#include "velmutex.h"

#include <string>

// The bytes done are summed on the worker's side, so the bar shows what the job did, however many
// notices queued up before the GUI thread got to them. The text is stored, not sent: a text notice
// shows the latest one when it is handled.
class CProgressHandover
{
public:
    enum NoticeKind
    {
        NOTICE_TOTAL,
        NOTICE_STEP,
        NOTICE_FINISHED
    };
    // Copied by value into the queue to the GUI thread. value: the phase's total, the bytes done
    // in the phase, or the job's result code.
    struct Notice
    {
        NoticeKind kind;
        int value;
    };

    // --- worker thread
    // A phase of total bytes begins; nothing is done of it yet.
    Notice BeginPhase(int total);
    // count more bytes are done; returns the bytes done in this phase.
    int AddStep(int count);
    int GetDone();
    Notice SetText(const std::string& text);
    Notice Finish(int rc);

    // --- GUI thread, one notice after the other in the order they were queued
    // false when the notice changes nothing: once the job has ended, no notice moves the bar.
    bool Take(const Notice& notice);
    int GetTotal() const { return m_nTotal; }
    int GetProgress() const { return m_nProgress; }
    bool IsFinished() const { return m_bFinished; }
    int GetResult() const { return m_nResult; }
    // Also safe on the worker's side.
    std::string GetText();

    // Where a bar of total bytes stands after done bytes: never below 0, never past its total.
    static int BarProgress(int done, int total);

private:
    // Shared by both threads.
    CVelMutex m_oMutex;
    int m_nDone = 0;
    std::string m_strText;

    // The GUI thread's alone.
    int m_nTotal = 0;
    int m_nProgress = 0;
    bool m_bFinished = false;
    int m_nResult = 0;
};
