#include "norvexclient.h"

#include "velstring.h"

#include <algorithm>
#include <sstream>

// ---------------------------------------------------------------- payload helpers

void AppendLE16(std::string& oOut, uint16_t usValue)
{
    oOut += PackLE16(usValue);
}

void AppendLE32(std::string& oOut, uint32_t uValue)
{
    oOut += PackLE32(uValue);
}

// ---------------------------------------------------------------- CNorvexConfirmation

CNorvexConfirmation::CNorvexConfirmation() : m_oArrivalTick(std::chrono::steady_clock::now()) {}

CNorvexConfirmation::CNorvexConfirmation(std::unique_ptr<CNorvexTelegram> poTelegram)
    : m_poTelegram(std::move(poTelegram)), m_oArrivalTime(CVelLocalTime::Now()),
      m_oArrivalTick(std::chrono::steady_clock::now())
{
}

CNorvexConfirmation::~CNorvexConfirmation() = default;

std::unique_ptr<CNorvexTelegram> CNorvexConfirmation::Detach()
{
    return std::move(m_poTelegram);
}

// ---------------------------------------------------------------- CNorvexClient

CNorvexClient::CNorvexClient(int iDeviceType, int iTimeout) : m_iTimeout(iTimeout), m_iDeviceType(iDeviceType)
{
    m_oTCPIPConnection.SetClient(this);
    m_oTCPIPConnection.SetFraming(2, TCPIP_BYTEORDER_NATIVE);
}

CNorvexClient::~CNorvexClient()
{
    StopConnection();
    CVelMutexLock oLock(m_oConfirmationMutex);
    m_oConfirmations.clear();
}

void CNorvexClient::StopConnection()
{
    if (m_oTCPIPConnection.GetState() == TCPIP_STATE_CONNECTED)
    {
        Disconnect();
    }
    m_oTCPIPConnection.Shutdown();
}

void CNorvexClient::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
    m_oTCPIPConnection.SetObjectName(CVelTrace::MakeObjectName("m_oTCPIPConnection", &m_oTrace).c_str());
}

int CNorvexClient::Connect(const std::string& oHost, uint16_t usPort, int iProtocol)
{
    if (usPort == 0)
    {
        usPort = NorvexDefaultPort(m_iDeviceType);
    }
    {
        // Whatever an earlier connection left filed can answer no request of this one.
        CVelMutexLock oLock(m_oConfirmationMutex);
        m_oConfirmations.clear();
    }
    m_bLastRequestUnanswered = false;
    return MapTransportResult(m_oTCPIPConnection.ConnectToServer(oHost, usPort, m_iTimeout, iProtocol));
}

int CNorvexClient::Disconnect()
{
    return MapTransportResult(m_oTCPIPConnection.DisconnectReq(m_iTimeout));
}

int CNorvexClient::SendTelegram(const CNorvexTelegram& oTelegram)
{
    const auto oFrame = oTelegram.Serialize();
    const int iCode = MapTransportResult(
        m_oTCPIPConnection.Send(oFrame.data(), static_cast<int>(oFrame.size()), m_iTimeout));
    VEL_TRACE(m_oTrace, TRACE_DEBUG2, "data sended RC=" << iCode << VEL_TRACE_POS);
    VEL_TRACE(m_oTrace, TRACE_DEBUG2,
              HexDump(oFrame.data(), static_cast<int>(oFrame.size())) << VEL_TRACE_POS);
    return iCode;
}

int CNorvexClient::SendAndWait(const CNorvexTelegram& oRequest, std::unique_ptr<CNorvexTelegram>& poReply,
                               const int* piTimeout)
{
    poReply.reset();
    const int iWaitMs = piTimeout != nullptr ? *piTimeout : m_iTimeout;
    m_oTCPIPConnection.MarkRequest(oRequest.GetTelegramId(), std::min(iWaitMs, TAKE_IN_MAX_WAIT_MS));
    m_oConfirmationEvent.Reset();
    {
        // Ids repeat (after OPEN and after the counter wraps): a confirmation filed before this
        // request went out belongs to an earlier request and must not answer this one.
        CVelMutexLock oLock(m_oConfirmationMutex);
        m_oConfirmations.erase(oRequest.GetTelegramId());
        // Awaited from before the send: the reply may be filed before the wait begins.
        SetAwaitedId(oRequest.GetTelegramId());
    }
    int iCode = SendTelegram(oRequest);
    if (iCode == 0)
    {
        poReply = WaitForConfirmation(oRequest.GetTelegramId(), piTimeout);
        m_bLastRequestUnanswered = !poReply;
        if (!poReply)
        {
            iCode = ERR_TCPIP_TIMEOUT;
            // A frame still incomplete now began with bytes that announced more than came (stray
            // bytes ahead of a reply, say): left in place it would swallow the next replies too.
            m_oTCPIPConnection.DiscardBuffer();
        }
        else
        {
            if (!poReply->IsChecksumValid())
            {
                iCode = ERR_TELEGRAM_CRC;
            }
            else if (poReply->GetCommand() != static_cast<uint16_t>(oRequest.GetCommand() | 0x8000))
            {
                iCode = ERR_TELEGRAM_NOT_CONFIRMED;
            }
            // What follows a reply that fails here (the rest of a reply whose length field says
            // too little, or a good copy of it) is left in place: it came before the next
            // request, so the receive side skips it once that request's reply is there.
        }
    }
    else
    {
        CVelMutexLock oLock(m_oConfirmationMutex);
        SetAwaitedId(-1);
    }
    if (iCode != 0)
    {
        VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                  NorvexErrorText(iCode) << ": 0x" << std::hex << iCode << std::dec << VEL_TRACE_POS);
    }
    return iCode;
}

int CNorvexClient::SendAndWait(const CNorvexTelegram& oRequest, CNorvexTelegram& oReply, const int* piTimeout)
{
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = SendAndWait(oRequest, poReply, piTimeout);
    if (poReply)
    {
        oReply = *poReply;
    }
    return iCode;
}

std::unique_ptr<CNorvexTelegram> CNorvexClient::WaitForConfirmation(uint16_t usTelegramId,
                                                                    const int* piTimeout)
{
    using Clock = std::chrono::steady_clock;
    long long llMs = piTimeout != nullptr ? *piTimeout : m_iTimeout;
    const Clock::time_point oDeadline = Clock::now() + std::chrono::milliseconds(llMs);
    {
        CVelMutexLock oLock(m_oConfirmationMutex);
        SetAwaitedId(usTelegramId);
    }
    std::unique_ptr<CNorvexTelegram> poReply = TakeConfirmation(usTelegramId);
    while (!poReply && llMs >= 0)
    {
        // A reply that came before the connection went is filed by now: the receive thread files
        // it before it reports the end.
        if (m_oTCPIPConnection.GetState() != TCPIP_STATE_CONNECTED)
        {
            VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                      "connection to partner is gone, no confirmation telegram can come" << VEL_TRACE_POS);
            break;
        }
        if (!m_oConfirmationEvent.Wait(static_cast<int>(llMs)))
        {
            break;
        }
        poReply = TakeConfirmation(usTelegramId);
        if (poReply)
        {
            break;
        }
        // Another id was filed: wait only for what is left of the time-out.
        llMs = std::chrono::duration_cast<std::chrono::milliseconds>(oDeadline - Clock::now()).count();
    }
    {
        CVelMutexLock oLock(m_oConfirmationMutex);
        SetAwaitedId(-1);
    }
    PurgeObsoleteConfirmations();
    return poReply;
}

void CNorvexClient::SetAwaitedId(int iId)
{
    m_iAwaitedId = iId;
    if (iId == -1 && m_nDroppedConfirmations - m_nDropsTraced > 1)
    {
        VEL_TRACE(m_oTrace, TRACE_WARNING,
                  m_nDroppedConfirmations - m_nDropsTraced
                      << " confirmation telegrams from partner that nobody waited for were dropped");
    }
    if (iId == -1)
    {
        m_nDropsTraced = m_nDroppedConfirmations;
    }
}

void CNorvexClient::DropUnclaimedBeyondBounds()
{
    for (;;)
    {
        size_t nCount = 0;
        size_t nBytes = 0;
        auto oOldest = m_oConfirmations.end();
        for (auto oIt = m_oConfirmations.begin(); oIt != m_oConfirmations.end(); ++oIt)
        {
            if (static_cast<int>(oIt->first) == m_iAwaitedId)
            {
                continue;
            }
            ++nCount;
            if (const CNorvexTelegram* poTelegram = oIt->second->GetTelegram())
            {
                nBytes += poTelegram->GetPayload().size();
            }
            if (oOldest == m_oConfirmations.end() ||
                oIt->second->GetArrivalTick() < oOldest->second->GetArrivalTick())
            {
                oOldest = oIt;
            }
        }
        if (nCount <= MAX_UNCLAIMED_CONFIRMATIONS && nBytes <= MAX_UNCLAIMED_CONFIRMATION_BYTES)
        {
            return;
        }
        if (m_nDroppedConfirmations == m_nDropsTraced)
        {
            VEL_TRACE(m_oTrace, TRACE_WARNING,
                      "more than " << MAX_UNCLAIMED_CONFIRMATIONS << " confirmation telegrams or "
                                   << MAX_UNCLAIMED_CONFIRMATION_BYTES
                                   << " bytes from partner nobody waits for: the oldest are dropped, id="
                                   << oOldest->first);
        }
        m_oConfirmations.erase(oOldest);
        ++m_nDroppedConfirmations;
    }
}

std::unique_ptr<CNorvexTelegram> CNorvexClient::TakeConfirmation(uint16_t usTelegramId)
{
    CVelMutexLock oLock(m_oConfirmationMutex);
    const auto oFound = m_oConfirmations.find(usTelegramId);
    if (oFound == m_oConfirmations.end())
    {
        return nullptr;
    }
    std::unique_ptr<CNorvexTelegram> poTelegram = oFound->second->Detach();
    m_oConfirmations.erase(oFound);
    return poTelegram;
}

void CNorvexClient::PurgeObsoleteConfirmations()
{
    const auto oCutoff = std::chrono::steady_clock::now() - std::chrono::seconds(m_iTimeout / 100);
    CVelMutexLock oLock(m_oConfirmationMutex);
    for (auto oIt = m_oConfirmations.begin(); oIt != m_oConfirmations.end();)
    {
        if (oIt->second->GetArrivalTick() < oCutoff)
        {
            VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                      "deleting obsolete confirmation telegram from parter" << VEL_TRACE_POS);
            oIt = m_oConfirmations.erase(oIt);
        }
        else
        {
            ++oIt;
        }
    }
}

size_t CNorvexClient::GetFiledConfirmationCount()
{
    CVelMutexLock oLock(m_oConfirmationMutex);
    return m_oConfirmations.size();
}

size_t CNorvexClient::GetFiledConfirmationBytes()
{
    CVelMutexLock oLock(m_oConfirmationMutex);
    size_t nBytes = 0;
    for (const auto& oEntry : m_oConfirmations)
    {
        if (const CNorvexTelegram* poTelegram = oEntry.second->GetTelegram())
        {
            nBytes += poTelegram->GetPayload().size();
        }
    }
    return nBytes;
}

size_t CNorvexClient::GetDroppedConfirmationCount()
{
    CVelMutexLock oLock(m_oConfirmationMutex);
    return m_nDroppedConfirmations;
}

std::unique_ptr<CNorvexTelegram> CNorvexClient::ParseIncoming(const char* pData, int iLength)
{
    auto poTelegram = std::make_unique<CNorvexTelegram>();
    if (iLength >= 0 && poTelegram->Parse(pData, static_cast<size_t>(iLength)))
    {
        if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_DEBUG2))
        {
            m_oTrace.Write(TRACE_DEBUG2, std::string("incoming telegram from parter" VEL_TRACE_POS), oSink);
            const auto oFrame = poTelegram->Serialize();
            std::ostringstream oText;
            oText << HexDump(oFrame.data(), static_cast<int>(oFrame.size())) << VEL_TRACE_POS;
            m_oTrace.Write(TRACE_DEBUG2, oText);
        }
        return poTelegram;
    }
    if (CVelTraceSink oSink = m_oTrace.GetSink(TRACE_DEBUG2))
    {
        m_oTrace.Write(TRACE_DEBUG2,
                       std::string("invalid incoming telegram from parter is discarded." VEL_TRACE_POS),
                       oSink);
        std::ostringstream oText;
        oText << HexDump(pData, iLength) << VEL_TRACE_POS;
        m_oTrace.Write(TRACE_DEBUG2, oText);
    }
    return nullptr;
}

void CNorvexClient::ReceiveFrame(const char* pData, int iLength, bool bBeforeRequest)
{
    m_bFrameBeforeRequest = bBeforeRequest;
    try
    {
        OnReceive(pData, iLength);
    }
    catch (const std::bad_alloc&)
    {
        // A telegram that cannot be kept may be the reply a request waits for: the connection
        // ends, and the request fails as it does for any lost connection.
        m_oTCPIPConnection.DropConnection();
        try
        {
            VEL_TRACE(m_oTrace, TRACE_WARNING,
                      "no memory for an incoming telegram of " << iLength << " bytes, connection dropped");
        }
        catch (const std::bad_alloc&)
        {
        }
    }
}

void CNorvexClient::OnReceive(const char* pData, int iLength)
{
    std::unique_ptr<CNorvexTelegram> poTelegram = ParseIncoming(pData, iLength);
    if (!poTelegram)
    {
        return;
    }
    if (poTelegram->IsConfirmation())
    {
        const uint16_t usId = poTelegram->GetTelegramId();
        auto poConfirmation = std::make_unique<CNorvexConfirmation>(std::move(poTelegram));
        {
            CVelMutexLock oLock(m_oConfirmationMutex);
            if (m_bFrameBeforeRequest && static_cast<int>(usId) == m_iAwaitedId)
            {
                // An earlier request's (the id came round again): it must not answer this one.
                VEL_TRACE(m_oTrace, TRACE_DEBUG2,
                          "confirmation telegram from parter older than its request is discarded"
                              << VEL_TRACE_POS);
                return;
            }
            m_oConfirmations[usId] = std::move(poConfirmation);
            DropUnclaimedBeyondBounds();
        }
        // Signalled once the map is free again: the waiter it wakes goes straight for the map.
        m_oConfirmationEvent.Signal();
        return;
    }
    HandleUnsolicited(poTelegram);
}

void CNorvexClient::OnConnectionChanged(bool /*bConnected*/) {}

void CNorvexClient::WakeWaiterOnDisconnect()
{
    m_oConfirmationEvent.Signal();
}

bool CNorvexClient::HandleUnsolicited(std::unique_ptr<CNorvexTelegram>& /*poTelegram*/)
{
    return false;
}

int CNorvexClient::GetReplyError(const CNorvexTelegram& oReply)
{
    uint8_t ucResult = 0;
    if (!CNorvexPayloadReader(oReply).Byte(0, ucResult))
    {
        return NorvexInvalidConfirmation(m_iDeviceType);
    }
    return ucResult == 0 ? 0 : NorvexDeviceResult(m_iDeviceType, ucResult);
}

int CNorvexClient::Transact(uint16_t usCommand, const std::string& oPayload,
                            std::unique_ptr<CNorvexTelegram>& poReply, bool bOpen, const int* piTimeout)
{
    poReply.reset();
    if (oPayload.size() > CNorvexTelegram::MAX_PAYLOAD)
    {
        return ERR_INVALID_PARAMETER;
    }
    if (bOpen)
    {
        m_usTelegramId = 1;
    }
    const CNorvexTelegram oRequest(usCommand, NextTelegramId(), oPayload.data(), oPayload.size());
    const int iCode = SendAndWait(oRequest, poReply, piTimeout);
    if (iCode != 0)
    {
        // Reply data is read only from a confirmation that passed the telegram checks.
        poReply.reset();
        return iCode;
    }
    return GetReplyError(*poReply);
}

// ---------------------------------------------------------------- requests

int CNorvexClient::Open()
{
    VEL_TRACE(m_oTrace, TRACE_INFO, "OPEN requested to " << m_oTCPIPConnection.GetAddress());
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(Command(0x01), std::string(), poReply, true);
}

int CNorvexClient::Close()
{
    VEL_TRACE(m_oTrace, TRACE_INFO, "CLOSE requested to " << m_oTCPIPConnection.GetAddress());
    std::unique_ptr<CNorvexTelegram> poReply;
    // An adapter that let the last request go unanswered still gets its CLOSE, but a whole
    // time-out more for it would only double what a dead adapter costs its caller.
    const int iShortWait = std::min(m_iTimeout, CLOSE_WAIT_AFTER_SILENCE_MS);
    return Transact(Command(0x02), std::string(), poReply, false,
                    m_bLastRequestUnanswered ? &iShortWait : nullptr);
}

int CNorvexClient::Request0C()
{
    // CLOSE's text is kept here on purpose: logs and the tools that read them know this request
    // by it.
    VEL_TRACE(m_oTrace, TRACE_INFO, "CLOSE requested to " << m_oTCPIPConnection.GetAddress());
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(Command(0x0C), std::string(), poReply);
}

int CNorvexClient::GetInfo(NorvexDeviceInfo* poInfo)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "INFO requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    uint8_t* pInfo = reinterpret_cast<uint8_t*>(poInfo);
    if (poInfo != nullptr)
    {
        std::fill(pInfo, pInfo + sizeof(NorvexDeviceInfo), 0);
        poInfo->ucDeviceType = static_cast<uint8_t>(m_iDeviceType & 0xFF);
    }
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(Command(0x09), std::string(), poReply);
    if (iCode == 0 && poInfo != nullptr)
    {
        CNorvexPayloadReader(*poReply).CopyUpTo(1, pInfo, sizeof(NorvexDeviceInfo));
    }
    return iCode;
}

int CNorvexClient::GetStatus(std::string& oStatus)
{
    VEL_TRACE(m_oTrace, TRACE_DEBUG,
              "STATUS requested to " << m_oTCPIPConnection.GetAddress() << VEL_TRACE_POS);
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(Command(0x0A), std::string(), poReply);
    if (iCode == 0)
    {
        const CNorvexPayloadReader oReader(*poReply);
        // A confirmation with no text keeps the caller's.
        if (oReader.Remaining(1) > 0)
        {
            oStatus = oReader.Rest(1);
        }
    }
    return iCode;
}

int CNorvexClient::ReadDigital(uint32_t& uInputs, uint32_t& uOutputs)
{
    VEL_TRACE(m_oTrace, TRACE_INFO, "READ DIGITAL requested to " << m_oTCPIPConnection.GetAddress());
    std::unique_ptr<CNorvexTelegram> poReply;
    const int iCode = Transact(Command(0x40), std::string(), poReply);
    if (poReply)
    {
        const CNorvexPayloadReader oReader(*poReply);
        uint32_t uReadInputs = 0;
        uint32_t uReadOutputs = 0;
        // Both words or neither, whatever the result byte says.
        if (oReader.LE32(1, uReadInputs) && oReader.LE32(5, uReadOutputs))
        {
            uInputs = uReadInputs;
            uOutputs = uReadOutputs;
            return iCode;
        }
    }
    // A confirmation too short for the two words reads nothing: reporting success would show
    // every input and output as off.
    return iCode == 0 ? NorvexInvalidConfirmation(m_iDeviceType) : iCode;
}

int CNorvexClient::WriteDigital(uint32_t uOutputs)
{
    VEL_TRACE(m_oTrace, TRACE_INFO,
              "WRITE DIGITAL requested to " << m_oTCPIPConnection.GetAddress() << ", OutputBits=0x"
                                            << std::hex << uOutputs);
    std::string oPayload;
    AppendLE32(oPayload, uOutputs);
    std::unique_ptr<CNorvexTelegram> poReply;
    return Transact(Command(0x41), oPayload, poReply);
}
