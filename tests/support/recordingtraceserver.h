// A trace server for tests: it publishes itself as the process's server, lets every level pass
// and keeps each message with its level and source instead of writing it anywhere, so a test
// sees the traces exactly as the running server receives them.
#pragma once

#include "veltraceserver.h"

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace testsupport
{

using TracedMessage = std::tuple<int, std::string, std::string>; // level, source, text

class CRecordingTraceServer : public CVelTraceServer
{
public:
    CRecordingTraceServer()
    {
        SetMask(TRACE_DEBUG3 * 2 - 1);
        SetSaveMsg(true);
        SetInstance();
    }
    ~CRecordingTraceServer() override { Stop(); }

    bool SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource) override
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        m_oMessages.emplace_back(oMessage.GetLevel(), pszSource != nullptr ? pszSource : "",
                                 oMessage.GetText());
        return true;
    }

    // What the server has written so far, without stopping it.
    std::vector<TracedMessage> Written()
    {
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_oMessages;
    }

    // Everything traced so far; stopping first lets the worker write out what is still queued.
    std::vector<TracedMessage> StopAndTake()
    {
        Stop();
        std::lock_guard<std::mutex> oLock(m_oMutex);
        return m_oMessages;
    }

private:
    std::mutex m_oMutex;
    std::vector<TracedMessage> m_oMessages;
};

} // namespace testsupport
