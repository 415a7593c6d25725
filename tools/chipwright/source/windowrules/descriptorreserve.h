// Descriptors held for later use: a step that must not fail for want of a descriptor once a job
// has begun (saving what it read) takes its descriptors while the job is set up, each as an open
// /dev/null, and gets them for itself alone when it runs.
#pragma once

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
    // on a thread of its own whose descriptor table is a copy of the process's, and only that
    // copy's are closed for it. So whatever step opens lives on that thread alone and must be
    // closed by step. Where no such thread can be had, they are given back just before step.
    int RunWithHeld(int count, const std::function<int()>& step);

private:
    std::vector<int> m_oHeld;
};
