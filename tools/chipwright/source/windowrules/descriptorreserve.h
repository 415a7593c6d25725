// Descriptors held for later use: a step that must not fail for want of a descriptor once a job
// has begun (saving what it read) takes its descriptors while the job is set up, each as an open
// /dev/null, and gives them back just before that step opens its own.
#pragma once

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

private:
    std::vector<int> m_oHeld;
};
