// Test support for the programming engine and its worker: a progress window that records every
// call it gets, temporary folders, and readers of the requests the stand-in adapter logged.
#pragma once

#include "iprogressdialog.h"
#include "standinadapter.h"
#include "standincommands.h"
#include "testsocket.h"
#include "testtempdir.h"
#include "workerjoin.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace testsupport
{

using standin::CMD_CLOSE;
using standin::CMD_OPEN;
using standin::CMD_READ;
using standin::CMD_READ_EEPROM;
using standin::CMD_SET_GLOBALS;
using standin::CMD_WRITE_EEPROM;

struct Call
{
    std::string what;
    int value = 0;
    std::string text;

    bool operator==(const Call& o) const { return what == o.what && value == o.value && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Call& call)
{
    return os << call.what << "(" << call.value << ", \"" << call.text << "\")";
}

// A progress window that records every call; SetStep may run a hook (to cancel from inside it).
class RecordingDialog : public IProgressDialog
{
public:
    void SetTotal(int total) override { Add({"SetTotal", total, ""}); }
    void SetStep(int count) override
    {
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            index = ++m_nSteps;
        }
        Add({"SetStep", count, ""});
        if (m_oStepHook)
            m_oStepHook(*this, index);
    }
    void SetText(const std::string& text) override { Add({"SetText", 0, text}); }
    void OnProgrammingFinished(int rc) override
    {
        Add({"Finished", rc, ""});
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_bFinished = true;
        m_oChanged.notify_all();
    }

    bool WaitFinished(int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_oMutex);
        return m_oChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return m_bFinished; });
    }
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        return m_oCalls;
    }
    // Only the calls of one kind.
    std::vector<Call> Calls(const std::string& what) const
    {
        std::vector<Call> result;
        for (const Call& call : Calls())
        {
            if (call.what == what)
                result.push_back(call);
        }
        return result;
    }
    // Called on the worker thread inside SetStep with the 1-based number of the SetStep call.
    std::function<void(RecordingDialog&, int)> m_oStepHook;

private:
    void Add(const Call& call)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oCalls.push_back(call);
    }

    mutable std::mutex m_oMutex;
    std::condition_variable m_oChanged;
    std::vector<Call> m_oCalls;
    int m_nSteps = 0;
    bool m_bFinished = false;
    CWorkerJoin m_oWorkerJoin{*this};
};

inline standin::Bytes RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    standin::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

inline std::vector<uint16_t> Commands(const std::vector<standin::Request>& requests)
{
    std::vector<uint16_t> commands;
    for (const auto& request : requests)
        commands.push_back(request.command);
    return commands;
}

inline std::vector<standin::Request> Only(const std::vector<standin::Request>& requests, uint16_t command)
{
    std::vector<standin::Request> result;
    for (const auto& request : requests)
    {
        if (request.command == command)
            result.push_back(request);
    }
    return result;
}

// The sub-address of an EEPROM request (4 bytes, most significant first, after the slave address
// and the count byte).
inline uint32_t SubAddress(const standin::Request& request)
{
    const auto& p = request.payload;
    if (p.size() < 7)
        return 0xFFFFFFFFu;
    return (uint32_t(p[3]) << 24) | (uint32_t(p[4]) << 16) | (uint32_t(p[5]) << 8) | p[6];
}

inline size_t WrittenLength(const standin::Request& request)
{
    return request.payload.size() >= 7 ? request.payload.size() - 7 : 0;
}

inline size_t ReadLength(const standin::Request& request)
{
    const auto& p = request.payload;
    return p.size() >= 9 ? size_t(p[7]) | (size_t(p[8]) << 8) : 0;
}

} // namespace testsupport
