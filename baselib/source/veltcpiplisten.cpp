#include "veltcpiplisten.h"

#include "veltcpipbase.h"
#include "veltcpipsocket.h"

#include <sys/socket.h>

#include <mutex>
#include <new>
#include <sstream>
#include <vector>

using veltcpip::CloseDescriptor;
using veltcpip::Hex32;
using veltcpip::SetIntOption;
using veltcpip::SocketType;

namespace
{

// Listening sockets shared by the passive connections of the process, one per address, port
// and protocol.
struct ListenEntry
{
    std::string oAddress;
    uint16_t usPort;
    int iSocket;
    int iUseCount;
    int iProtocol;
};

struct ListenTable
{
    std::mutex oMutex;
    std::vector<ListenEntry> oEntries;
};

ListenTable& GetListenTable()
{
    // Never destroyed: a connection with static storage may still release its socket at exit.
    alignas(ListenTable) static unsigned char s_aStorage[sizeof(ListenTable)];
    static ListenTable* s_poTable = new (s_aStorage) ListenTable();
    return *s_poTable;
}

// The table part of AcquireListeningSocket; what it has to trace comes back in iTraceLevel and
// oTrace.
int AcquireListeningSocketLocked(const std::string& oAddress, uint16_t usPort,
                                 const sockaddr_in& oSocketAddress, int iProtocol, int& iTraceLevel,
                                 std::ostringstream& oTrace)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    for (ListenEntry& oEntry : oTable.oEntries)
    {
        if (oEntry.oAddress == oAddress && oEntry.usPort == usPort && oEntry.iProtocol == iProtocol)
        {
            ++oEntry.iUseCount;
            return oEntry.iSocket;
        }
    }
    // Non-blocking: several passive connections wait on the socket together, and those that
    // lose the race for a client must not block in accept.
    const int iType = SocketType(iProtocol);
    const int iSocket = iType < 0 ? -1 : socket(AF_INET, iType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (iSocket < 0)
    {
        const int iError = iType < 0 ? EINVAL : errno;
        iTraceLevel = TRACE_ERROR;
        oTrace << "Error creating server socket, WSA-RC=" << Hex32(iError);
        return -1;
    }
    if (iProtocol == TCPIP_PROTOCOL_TCP)
    {
        int iError = 0;
        SetIntOption(iSocket, SOL_SOCKET, SO_REUSEADDR, 1, &iError);
        if (iError != 0)
        {
            iTraceLevel = TRACE_ERROR;
            oTrace << "socket options REUSEADDR failed for socket=" << Hex32(iSocket)
                   << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
        if (bind(iSocket, reinterpret_cast<const sockaddr*>(&oSocketAddress), sizeof(oSocketAddress)) != 0)
        {
            iError = errno;
            iTraceLevel = TRACE_ERROR;
            oTrace << "Error binding socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
        if (listen(iSocket, 5) != 0)
        {
            iError = errno;
            iTraceLevel = TRACE_ERROR;
            oTrace << "Error listen for socket " << Hex32(iSocket) << ", WSA-RC=" << Hex32(iError);
            CloseDescriptor(iSocket);
            return -1;
        }
    }
    else if (bind(iSocket, reinterpret_cast<const sockaddr*>(&oSocketAddress), sizeof(oSocketAddress)) != 0)
    {
        CloseDescriptor(iSocket);
        return -1;
    }
    oTable.oEntries.push_back(ListenEntry{oAddress, usPort, iSocket, 1, iProtocol});
    iTraceLevel = TRACE_DEBUG2;
    oTrace << "Added new socket in socket table: socket=" << Hex32(iSocket) << VEL_TRACE_POS;
    return iSocket;
}

} // namespace

namespace veltcpip
{

// Traced only after the table's mutex is released: a first trace may register with the trace
// server, which may ask the monitor pool, whose arming takes this mutex.
int AcquireListeningSocket(const std::string& oAddress, uint16_t usPort, const sockaddr_in& oSocketAddress,
                           int iProtocol)
{
    int iTraceLevel = TRACE_NONE;
    std::ostringstream oTrace;
    const int iSocket =
        AcquireListeningSocketLocked(oAddress, usPort, oSocketAddress, iProtocol, iTraceLevel, oTrace);
    if (iTraceLevel != TRACE_NONE)
    {
        if (CVelTraceSink oSink = g_oGlobalTrace.GetSink(iTraceLevel))
            g_oGlobalTrace.Write(iTraceLevel, oTrace, oSink);
    }
    return iSocket;
}

void ReleaseListeningSocket(int iSocket)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    auto oIt = std::find_if(oTable.oEntries.begin(), oTable.oEntries.end(),
                            [iSocket](const ListenEntry& oEntry) { return oEntry.iSocket == iSocket; });
    if (oIt == oTable.oEntries.end())
        return;
    if (--oIt->iUseCount <= 0)
    {
        CloseDescriptor(oIt->iSocket);
        oTable.oEntries.erase(oIt);
    }
}

} // namespace veltcpip

int CVelTCPIPBase::GetListeningSocketUseCount(const std::string& oAddress, uint16_t usPort, int iProtocol)
{
    ListenTable& oTable = GetListenTable();
    std::lock_guard<std::mutex> oLock(oTable.oMutex);
    for (const ListenEntry& oEntry : oTable.oEntries)
        if (oEntry.oAddress == oAddress && oEntry.usPort == usPort && oEntry.iProtocol == iProtocol)
            return oEntry.iUseCount;
    return 0;
}
