// A TCP server as a pool of passive connections on one address and port: at most MaxConnections
// clients at a time, ReserveConnections slots kept listening for the next one. A slot's
// connection is made on first need by the derived pool and reused after its client left.
#pragma once

#include "veltcpipbase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVelTCPIPServerContainer;

enum ServerSlotState
{
    SLOT_FREE = 0,
    SLOT_AWAITING = 1,
    SLOT_CONNECTED = 2
};

// A connection of a pool; it tells its pool of every connect and disconnect.
class CVelTCPIPServerClient : public CVelTCPIPBase
{
public:
    CVelTCPIPServerClient(CVelTCPIPServerContainer* poPool, int iIndex);
    ~CVelTCPIPServerClient() override;

    int GetIndex() const { return m_iIndex; }

    void OnDataReceived(const char* pData, int iLength) override;
    void OnConnectionChanged(bool bConnected, int iSocket) override;

private:
    CVelTCPIPServerContainer* m_poPool;
    int m_iIndex;
};

class CVelTCPIPServerContainer
{
public:
    // Listens for nothing yet: the derived constructor calls Arm when it is complete.
    CVelTCPIPServerContainer(uint32_t uMaxConnections, uint32_t uReserveConnections,
                             const std::string& oAddress, uint16_t usPort, bool bDatagramSlot = false);
    CVelTCPIPServerContainer(const CVelTCPIPServerContainer&) = delete;
    CVelTCPIPServerContainer& operator=(const CVelTCPIPServerContainer&) = delete;
    virtual ~CVelTCPIPServerContainer();

    // Makes the connection of a slot, with this index and this pool, not started.
    virtual std::unique_ptr<CVelTCPIPServerClient> CreateNewClass(int iIndex) = 0;
    // Called by a connection of this pool on every connect and disconnect.
    virtual void OnClientState(int iIndex, bool bConnected);

    // Brings the number of listening slots up to ReserveConnections.
    void Arm();
    // The connection of a slot position, or null.
    CVelTCPIPServerClient* GetSession(int iPosition);
    // The state of a slot position (SLOT_FREE for a position outside the pool).
    int GetSlotState(int iPosition);
    int GetSlotCount() const { return static_cast<int>(m_uSlotCount); }

protected:
    struct Slot
    {
        std::unique_ptr<CVelTCPIPServerClient> poConnection;
        int iState = SLOT_FREE;
    };

    // The slot whose connection has that index; the caller holds the pool mutex.
    Slot* FindSlot(int iIndex);
    // The slot state that a connection in that state stands for.
    static int SlotStateOf(int iConnectionState);
    // From now on no slot listens again, whatever its connection reports.
    void StopArming();
    // Stops arming and disconnects every connection, joining their threads, so that no
    // notification reaches a pool being destroyed. Derived destructors call it first.
    void ShutdownSessions();
    // The connections that exist, in slot order, taken under the pool mutex.
    std::vector<CVelTCPIPServerClient*> GetSessions();

    // Guards the slots, the next index and the closing flag. Lock order: the pool mutex before a
    // session's own mutexes (a derived pool asks its sessions under it), and before what arming
    // takes inside a connection (its connect thread's attempt mutex, the listening-socket table).
    // A connection reports to the pool (OnClientState) only after its connect thread has let go
    // of its attempt mutex. Recursive: arming traces under it, and a trace object's first trace
    // asks the pool on the same thread for the levels its monitors want (GetNameMask). A trace
    // under it takes only the trace server's leaf locks (its queue; without a worker its writing
    // turn with the source registry's and the log's locks), never a session's: a message reaches
    // the monitors on the trace server's worker alone, outside this mutex. Arming
    // waits under it only in short steps (a disconnect of at most 100 ms, a new connection's
    // threads starting); shutting the sessions down happens outside it, since their threads
    // report to the pool.
    CVelMutex m_oPoolMutex;

private:
    uint32_t m_uSlotCount;
    uint32_t m_uReserveConnections;
    std::string m_oAddress;
    uint16_t m_usPort;
    bool m_bDatagramSlot;
    std::vector<Slot> m_oSlots;
    int m_iNextIndex = 0;
    bool m_bClosing = false;
};
