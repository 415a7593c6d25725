// Descriptors held for later use: a step that must not fail for want of a descriptor once a job
// has begun takes its descriptor while the job is set up and gets it for itself alone when it
// runs. The job's connection is held as its socket, made at once; the save's descriptors as open
// /dev/null.
#pragma once

#include <exception>
#include <functional>
#include <vector>

class CDescriptorReserve
{
public:
    CDescriptorReserve() = default;
    ~CDescriptorReserve();
    CDescriptorReserve(const CDescriptorReserve&) = delete;
    CDescriptorReserve& operator=(const CDescriptorReserve&) = delete;

    // Holds count more descriptors; false (and nothing more held) when the process cannot open
    // that many now.
    bool Hold(int count);
    // Gives count of the held descriptors back (all when fewer are held).
    void Release(int count);
    int Held() const { return static_cast<int>(m_oHeld.size()); }

    // Runs step with count of the held descriptors free for it, then gives them back; returns
    // step's result. Another thread that opens descriptors meanwhile cannot take them: step runs
    // on a thread of its own whose descriptor table is a copy of the process's
    // (UnshareDescriptorTable), and only that copy's are closed for it. So whatever step opens
    // lives on that thread alone and must be closed by step. Where no such thread can be had,
    // they are given back just before step.
    //
    // A descriptor number that step opens means nothing to the other threads, and one that a
    // shared object opened before may stand in step's table for a file the object has replaced
    // since: step hands no number out of its table. The shared objects that a step touches and
    // that keep descriptor numbers keep step's out of them, as OnOwnDescriptorTable tells them:
    // the list of saves under way (a save's folder, which the end of a process that a signal
    // cuts short removes its new file through, is reached through step's own table), and the
    // trace log written without a trace worker (step's lines wait in the queue for a thread of
    // the process's table, which opens the day's file where every thread writes to it).
    int RunWithHeld(int count, const std::function<int()>& step);

    // Holds an IPv4 stream socket (non-blocking, close-on-exec) for a connection still to be
    // made, unless one is held; false when the process cannot make one now.
    bool HoldSocket();
    bool HoldsSocket() const { return m_iSocket >= 0; }
    // Hands the held socket over (the caller owns it then); -1 when none is held.
    int TakeSocket();
    // Runs step in the held socket's place as RunWithHeld runs it in that of the others: the
    // socket stays held for the process, and step's own thread may open one descriptor in its
    // place. Where no such thread can be had, the socket is closed for step and made again after
    // it (HoldsSocket tells whether that succeeded). Without a socket held, step just runs.
    int RunInPlaceOfSocket(const std::function<int()>& step);

private:
    // Runs step on a thread whose descriptor table is a copy of the process's, with the
    // descriptors given closed in that copy alone; false when no such thread could be had (step
    // has not run then). What step throws there comes back in thrown, for the caller to throw
    // on its own thread: out of the thread function it would end the process.
    static bool RunOnOwnTable(const std::vector<int>& free, const std::function<int()>& step, int& result,
                              std::exception_ptr& thrown);

    std::vector<int> m_oHeld;
    int m_iSocket = -1;
};
