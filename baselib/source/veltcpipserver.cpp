#include "veltcpipserver.h"

#include "velstring.h"

CVelTCPIPServerClient::CVelTCPIPServerClient(CVelTCPIPServerContainer* poPool, int iIndex)
    : m_poPool(poPool), m_iIndex(iIndex)
{
}

CVelTCPIPServerClient::~CVelTCPIPServerClient()
{
    Shutdown();
}

void CVelTCPIPServerClient::OnDataReceived(const char* /*pData*/, int /*iLength*/) {}

void CVelTCPIPServerClient::OnConnectionChanged(bool bConnected, int iSocket)
{
    CVelTCPIPBase::OnConnectionChanged(bConnected, iSocket);
    if (m_poPool != nullptr)
        m_poPool->OnClientState(m_iIndex, bConnected);
}

CVelTCPIPServerContainer::CVelTCPIPServerContainer(uint32_t uMaxConnections, uint32_t uReserveConnections,
                                                   const std::string& oAddress, uint16_t usPort,
                                                   bool bDatagramSlot)
    : m_uSlotCount(uMaxConnections + (bDatagramSlot ? 1u : 0u)), m_uReserveConnections(uReserveConnections),
      m_oAddress(oAddress), m_usPort(usPort), m_bDatagramSlot(bDatagramSlot)
{
    CVelMutexLock oLock(m_oPoolMutex);
    m_oSlots.resize(m_uSlotCount);
}

CVelTCPIPServerContainer::~CVelTCPIPServerContainer()
{
    ShutdownSessions();
    // The connections go with the slots, each ending its threads.
    std::vector<Slot> oSlots;
    {
        CVelMutexLock oLock(m_oPoolMutex);
        oSlots.swap(m_oSlots);
    }
}

void CVelTCPIPServerContainer::StopArming()
{
    CVelMutexLock oLock(m_oPoolMutex);
    m_bClosing = true;
}

void CVelTCPIPServerContainer::ShutdownSessions()
{
    std::vector<CVelTCPIPServerClient*> oSessions;
    {
        CVelMutexLock oLock(m_oPoolMutex);
        m_bClosing = true;
        for (Slot& oSlot : m_oSlots)
            if (oSlot.poConnection)
                oSessions.push_back(oSlot.poConnection.get());
    }
    // Outside the pool mutex: a connection that shuts down reports to the pool from its own
    // threads, which take that mutex.
    for (CVelTCPIPServerClient* poSession : oSessions)
        poSession->Shutdown();
}

std::vector<CVelTCPIPServerClient*> CVelTCPIPServerContainer::GetSessions()
{
    std::vector<CVelTCPIPServerClient*> oSessions;
    CVelMutexLock oLock(m_oPoolMutex);
    for (Slot& oSlot : m_oSlots)
        if (oSlot.poConnection)
            oSessions.push_back(oSlot.poConnection.get());
    return oSessions;
}

CVelTCPIPServerContainer::Slot* CVelTCPIPServerContainer::FindSlot(int iIndex)
{
    for (Slot& oSlot : m_oSlots)
        if (oSlot.poConnection && oSlot.poConnection->GetIndex() == iIndex)
            return &oSlot;
    return nullptr;
}

void CVelTCPIPServerContainer::OnClientState(int iIndex, bool bConnected)
{
    {
        CVelMutexLock oLock(m_oPoolMutex);
        if (m_bClosing)
            return;
        Slot* poSlot = FindSlot(iIndex);
        if (poSlot == nullptr)
            return;
        // The report only says that something changed: a client that leaves at once is reported
        // gone by the receive thread before the connect thread has reported it connected, so
        // the slot takes the connection's state as it is now, whatever the report says.
        (void)bConnected;
        poSlot->iState = SlotStateOf(poSlot->poConnection->GetState());
    }
    Arm();
}

int CVelTCPIPServerContainer::SlotStateOf(int iConnectionState)
{
    switch (iConnectionState)
    {
    case TCPIP_STATE_CONNECTING:
        return SLOT_AWAITING;
    case TCPIP_STATE_CONNECTED:
    // Still taken: the receive thread reports the end when the socket is gone.
    case TCPIP_STATE_DISCONNECTING:
        return SLOT_CONNECTED;
    default:
        return SLOT_FREE;
    }
}

void CVelTCPIPServerContainer::Arm()
{
    CVelMutexLock oLock(m_oPoolMutex);
    if (m_bClosing)
        return;
    uint32_t uFree = 0;
    uint32_t uAwaiting = 0;
    for (const Slot& oSlot : m_oSlots)
    {
        if (oSlot.iState == SLOT_FREE)
            ++uFree;
        else if (oSlot.iState == SLOT_AWAITING)
            ++uAwaiting;
    }
    // As unsigned numbers: more listening slots than the reserve (after a reconfiguration)
    // wrap to a large number, which the free slots then limit.
    uint32_t uToArm = m_uReserveConnections - uAwaiting;
    if (uFree < uToArm)
        uToArm = uFree;
    for (size_t uPos = 0; uPos < m_oSlots.size() && uToArm != 0; ++uPos)
    {
        Slot& oSlot = m_oSlots[uPos];
        if (oSlot.iState != SLOT_FREE)
            continue;
        if (oSlot.poConnection)
            oSlot.poConnection->DisconnectReq(100);
        else
        {
            oSlot.poConnection = CreateNewClass(m_iNextIndex++);
            if (!oSlot.poConnection)
                continue;
        }
        const int iProtocol = (m_bDatagramSlot && uPos == 0) ? TCPIP_PROTOCOL_UDP : TCPIP_PROTOCOL_TCP;
        const int iResult =
            oSlot.poConnection->AwaitConnectionFromClient(m_oAddress, m_usPort, TCPIP_WAIT_ASYNC, iProtocol);
        if (iResult == TCPIP_OK)
        {
            oSlot.iState = SLOT_AWAITING;
            --uToArm;
            continue;
        }
        oSlot.poConnection->DisconnectReq(100);
        VEL_TRACE(g_oGlobalTrace, TRACE_ERROR,
                  "AwaitConnectionFromClient failed: RC=" << ToHexString(static_cast<uint32_t>(iResult), 0));
    }
}

CVelTCPIPServerClient* CVelTCPIPServerContainer::GetSession(int iPosition)
{
    CVelMutexLock oLock(m_oPoolMutex);
    if (iPosition < 0 || static_cast<size_t>(iPosition) >= m_oSlots.size())
        return nullptr;
    return m_oSlots[static_cast<size_t>(iPosition)].poConnection.get();
}

int CVelTCPIPServerContainer::GetSlotState(int iPosition)
{
    CVelMutexLock oLock(m_oPoolMutex);
    if (iPosition < 0 || static_cast<size_t>(iPosition) >= m_oSlots.size())
        return SLOT_FREE;
    return m_oSlots[static_cast<size_t>(iPosition)].iState;
}
