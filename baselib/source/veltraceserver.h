// The trace server: the one place in a process where trace messages end up. Trace objects
// register with it and post into its queue from any thread; its worker thread writes each
// message to the console, to SaveMessage (the daily log file of CVelFileTraceServer) and to the
// trace-monitor container.
#pragma once

#include "veloptionexchange.h"
#include "veltrace.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CVelTraceMsg;
class CVelTraceServer;

// What the trace server needs of its monitor container. The container is created through the
// factory installed with CVelTraceServer::SetMonitorFactory (before the server is published) while
// MonitorOn is set; without a factory MonitorOn forwards nowhere. The server never calls the
// container while holding one of its own locks, and deletes it only after its worker has ended.
class IVelTraceMonitors
{
public:
    virtual ~IVelTraceMonitors() = default;
    // Levels the connected monitors ask for by class name (a new source).
    virtual int32_t GetNameMask(const std::string& oClassName) = 0;
    // Levels the monitors ask for a known source (by id and by its class name).
    virtual int32_t GetMonitorMask(int32_t iSourceId) = 0;
    // Called on the server's worker thread for every message while MonitorOn is set.
    virtual void ForwardMessage(const CVelTraceMsg& oMessage) = 0;
};

// Builds the monitor container: MaxConnections, ReserveConnections, address, port, the server.
using TraceMonitorFactory = std::unique_ptr<IVelTraceMonitors> (*)(uint32_t uMaxConnections,
                                                                   uint32_t uReserveConnections,
                                                                   const std::string& oAddress,
                                                                   uint16_t uPort, CVelTraceServer& oServer);

// The server's default settings.
struct TraceServerDefaults
{
    int32_t iMask = TRACE_ERROR;
    bool bConsoleOutput = false;
    std::string oIPAddress = "0.0.0.0";
    int32_t iPort = 15000;
    int32_t iMaxConnections = 0;
    int32_t iReserveConnections = 0;
    std::string oMonitorUser = "quarnsley";
    std::string oMonitorPassword = "quarnsley";
    bool bMonitorOn = false;
    bool bSaveMsg = false;
};
void GetTraceServerDefaults(TraceServerDefaults& oDefaults);

// One registry entry.
struct TraceSourceInfo
{
    std::string oObjectName;
    std::string oClassName;
    int32_t iMonitorMask = 0;
    int32_t iConfiguredMask = 0;
};

class CVelTraceServer
{
public:
    CVelTraceServer();
    CVelTraceServer(const CVelTraceServer&) = delete;
    CVelTraceServer& operator=(const CVelTraceServer&) = delete;
    virtual ~CVelTraceServer();

    // The worker takes a batch only while this is true.
    virtual bool IsReady() { return true; }
    // Called after every batch.
    virtual void Flush() {}
    // Called on the worker thread for each message while SaveMsg is on; pszSource may be null.
    virtual bool SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource) = 0;
    // Called when SaveMsg is switched on (reading the options included), on the thread that
    // switches it: a server takes what its output will need now, before the process gives it to
    // others (monitor tools, a job).
    virtual void PrepareOutputs() {}

    // The published server with one use taken, or null. Give every non-null result back with Release.
    static CVelTraceServer* GetInstance();
    static void Release(CVelTraceServer* poServer);
    // Installs the monitor container's factory (null: the library's trace-monitor container).
    static void SetMonitorFactory(TraceMonitorFactory pfnFactory);

    // Reads "Trace.ini" beside the executable.
    void LoadOptions();
    // Reads the options from the given file; later option reads use the same file.
    void LoadOptions(const std::string& oFilePath);
    // Makes this server the instance trace objects use; starts the monitors when MonitorOn is set.
    void SetInstance();
    // Withdraws the server, waits until every user has given it back, then lets the worker write
    // everything queued and ends it. Every concrete server calls it first in its own destructor, so
    // that the worker never calls SaveMessage of a half-destroyed object.
    void Stop();
    // Stop for a process that must end by the deadline: waits for the users and the worker only
    // until then, and begins the end of the trace monitors only when their bound fits before it.
    // True when the server is stopped; false when a thread may still be inside it (the worker in
    // a write to a pipe nobody reads): the server must then be left, never destroyed, and what it
    // still holds is lost with the process.
    bool StopBy(std::chrono::steady_clock::time_point oDeadline);

    void Enqueue(std::unique_ptr<CVelTraceMsg> poMessage);
    // Stamps and queues one message (what trace objects call); one that finds no memory is lost.
    void PostText(int iLevel, int32_t iSourceId, const char* pszText);

    void RegisterSource(CVelTrace& oTrace);
    int32_t GetChangeCount() const { return m_iChangeCount.load(); }
    int32_t GetSourceMask(int32_t iId);
    static int32_t WidenMask(uint32_t uMask);
    void RemoveSource(int32_t iId);
    std::string GetSourceName(int32_t iId);
    int32_t FindSourceByName(const std::string& oClassName);
    void GetSourceList(std::list<std::pair<int32_t, std::string>>& oList);
    // Stores what the monitors ask for the source now; called after every change of a filter
    // that concerns it.
    void UpdateMonitorMask(int32_t iId, bool bActive);
    // Tells the server that what the monitors ask for has changed (a filter set, a tool logged
    // in): called after the change and before the sources it concerns are updated.
    void NoteMonitorFilterChange() { ++m_uMonitorFilterChanges; }
    void SetSourceMask(int32_t iId, int32_t iMask);
    int32_t GetMask() const { return m_iMask.load(); }
    void SetMask(int32_t iMask);

    bool GetConsoleOutput() const { return m_bConsoleOutput.load(); }
    void SetConsoleOutput(bool bOn) { m_bConsoleOutput.store(bOn); }
    bool GetSaveMsg() const { return m_bSaveMsg.load(); }
    void SetSaveMsg(bool bOn);
    bool GetMonitorOn() const { return m_bMonitorOn.load(); }
    void SetMonitorOn(bool bOn);
    bool ForwardToMonitors(const CVelTraceMsg& oMessage, const char* pszSource);
    // Whether a monitor session may hold the worker waiting for its tool's acknowledgement:
    // not once the server is stopping, nor while more than MAX_ACK_WAIT_BACKLOG messages wait.
    // A tool that acknowledges just inside the time limit would otherwise make the queue grow
    // with every message posted and hold the program's end for a second per queued message.
    bool MayWaitForMonitors() const;
    static constexpr size_t MAX_ACK_WAIT_BACKLOG = 1000;

    void SetMonitorLogin(const std::string& oUser, const std::string& oPassword);
    // The user name and the password in its scrambled form.
    void GetMonitorLogin(std::string& oUser, std::string& oScrambledPassword);
    const std::string& GetMonitorAddress() const { return m_oMonitorAddress; }
    int32_t GetMonitorPort() const { return m_iMonitorPort; }
    // Whether the monitor may listen on the port: 0 (a port the system picks) to 65535. On any
    // other the monitor does not listen at all: cut to 16 bits it would listen where no tool
    // looks for it, and maybe on another program's port.
    static bool IsMonitorPort(int32_t iPort) { return iPort >= 0 && iPort <= 65535; }
    // Bound of MaxConnections and ReserveConnections: each monitor connection costs two
    // threads and a socket, and a larger value is clamped to it (with a WARNING trace).
    static constexpr uint32_t MAX_MONITOR_CONNECTIONS = 64;
    uint32_t GetMaxConnections() const { return m_uMaxConnections; }
    uint32_t GetReserveConnections() const { return m_uReserveConnections; }

    // "key" of section "Trace-<class name>" of "Trace.ini", read afresh; false when absent.
    bool ReadObjectOption(const char* pszKey, const char* pszClassName);

    // Distinguishes servers of one process; trace objects keep ids of one server only.
    uint64_t GetSerial() const { return m_uSerial; }

private:
    friend class CVelTraceServerOptions;
    class CWorkerThread;
    friend class CWorkerThread;

    void StartWorker();
    // Stop, or without a deadline the plain one; see StopBy.
    bool StopUntil(const std::chrono::steady_clock::time_point* poDeadline);
    std::string GetOptionsPath() const;
    // Traces what reading the options had to change, once this server is the instance.
    void ReportOptionWarnings();
    void CreateMonitorContainer();
    // One pass: takes the whole queue and writes it; false when nothing was taken. bWorker as
    // for HandleMessage.
    bool ProcessQueue(bool bWorker);
    // Without a worker: writes the queue on the calling thread, one writer at a time (see
    // m_oWriteMutex). A thread on a descriptor table of its own (OnOwnDescriptorTable) leaves
    // the queue to the next thread of the process's table: a log file it opened would be open in
    // its own table alone, and there the log's descriptor may still be a file the server has
    // replaced since.
    void WriteQueued();
    // bWorker: on the worker thread, where the monitors are sent the message as well.
    void HandleMessage(CVelTraceMsg& oMessage, bool bWorker);
    // One use of the monitor container, for calls made without the server's locks. The
    // container's sessions call back into this server from their own threads, so the server
    // itself must destroy the container, while it is still whole: a use that is out holds that
    // destruction up (DropMonitors waits for it) instead of ending with the container in hand.
    class CMonitorsUse
    {
    public:
        explicit CMonitorsUse(CVelTraceServer& oServer);
        ~CMonitorsUse();
        CMonitorsUse(const CMonitorsUse&) = delete;
        CMonitorsUse& operator=(const CMonitorsUse&) = delete;
        explicit operator bool() const { return m_poMonitors != nullptr; }
        IVelTraceMonitors* operator->() const { return m_poMonitors; }

    private:
        CVelTraceServer& m_oServer;
        IVelTraceMonitors* m_poMonitors;
    };
    bool HasMonitors();
    // What the monitors ask for a source, as the registry keeps every monitor mask: widened.
    // A source not registered yet (id -1) is asked for by its class name; 0 without monitors.
    static int32_t AskMonitors(const CMonitorsUse& oMonitors, int32_t iId, const std::string& oClassName);
    // Takes the container out and destroys it on the calling thread once no use of it is out.
    void DropMonitors();

    const int32_t m_iQueueReserve = 500;
    std::atomic<bool> m_bConsoleOutput;
    std::atomic<bool> m_bMonitorOn;
    std::atomic<bool> m_bSaveMsg;
    std::unique_ptr<CWorkerThread> m_poWorker;
    // Set when the worker could not be started: posting threads write the queue themselves.
    std::atomic<bool> m_bWriteSynchronously{false};
    // Without a worker: one posting thread at a time writes the queue (WriteQueued). It is taken
    // by whichever thread posts, under whatever that thread holds (a pool's or a session's mutex
    // included), so nothing is taken under it but leaves: the queue mutex, the source mutex (for
    // source names), the concrete server's own output lock (the log file's) and the console's
    // stream. The monitor container, whose locks a posting thread may hold and whose sends wait
    // for tools, is never called under it: messages written this way reach the console and the
    // log but not the monitors, and how many did not is traced when the server stops.
    std::mutex m_oWriteMutex;
    // Messages written without a worker that the monitors did not get (MonitorOn was set).
    std::atomic<size_t> m_uNotForwarded{0};
    std::atomic<int32_t> m_iChangeCount{0};
    // Guards the queue, the wake and stop requests and the worker's end flag. A leaf: held for one
    // append, a length read or one swap, and by the worker's waits on its wake-up; nothing is
    // called under it.
    std::mutex m_oQueueMutex;
    std::vector<std::unique_ptr<CVelTraceMsg>> m_oQueue;
    // Worker wake-ups; guarded by the queue mutex.
    std::condition_variable m_oWake;
    bool m_bWakeRequested = false;
    bool m_bStopRequested = false;
    // Messages posted and not yet handled.
    std::atomic<size_t> m_uPending{0};
    // Set when Stop begins: the last passes forward without waiting for monitor tools.
    std::atomic<bool> m_bStopping{false};
    std::atomic<int32_t> m_iMask;
    int32_t m_iNextId = 1;
    std::map<int32_t, TraceSourceInfo> m_oSources;
    // Guards the source registry and the monitor login: the registry (m_oSources,
    // m_iNextId) and m_oMonitorUser with m_oMonitorPassword. A leaf: nothing is called under it,
    // the monitor container least of all, so that the container's calls back into the server
    // (source names, the login) may take it while they hold the pool's or a session's locks.
    std::mutex m_oSourceAndLoginMutex;
    // Changes of what the monitors ask for (NoteMonitorFilterChange, UpdateMonitorMask). The
    // one rule for storing a source's monitor mask: ask the container without a lock, then
    // store under m_oSourceAndLoginMutex only when this count has not moved since the asking
    // began, else ask again. A change made while a registration or an update asked is thus
    // either in what it stores, or noted after the store, and then the update that follows the
    // change (which finds the source registered) stores it. No order of registrations and
    // updates leaves an older mask in place, and no lock is held while the container is asked.
    std::atomic<uint64_t> m_uMonitorFilterChanges{0};
    // Askings before a mask is stored whatever the count did: changes that never stop (a tool
    // setting filters in a loop) must not hold a registration, and each of them updates the
    // sources it concerns itself.
    static constexpr int MAX_MASK_ASKINGS = 16;
    // Guarded by the process-wide instance mutex.
    int32_t m_iUseCount = 0;
    std::condition_variable m_oUsersGone;
    std::string m_oMonitorAddress;
    int32_t m_iMonitorPort;
    uint32_t m_uMaxConnections;
    uint32_t m_uReserveConnections;
    // Guarded by m_oSourceAndLoginMutex.
    std::string m_oMonitorUser;
    std::string m_oMonitorPassword;
    std::mutex m_oMonitorMutex;
    std::unique_ptr<IVelTraceMonitors> m_poMonitors;
    // Uses of the container that are out, and their return; guarded by the monitor mutex.
    int32_t m_iMonitorUses = 0;
    std::condition_variable m_oMonitorUsesReturned;
    uint64_t m_uSerial;
    std::string m_oOptionsPath;
    // Set by reading the options (level and text); traced when the server is the instance.
    std::vector<std::pair<int, std::string>> m_oOptionWarnings;
};

// "Trace.ini" of a trace server: sections "Trace" (levels and switches) and "Monitor". The
// monitor login is fixed and never read from or written to the file.
class CVelTraceServerOptions : public CVelIniOptions
{
public:
    CVelTraceServerOptions(CVelTraceServer* poServer, const std::string& oFilePath);
    void DoExchange(CVelOptionExchange& oContext) override;

private:
    CVelTraceServer* m_poServer;
};

// The trace server that also appends every message (while SaveMsg is on) to the log file of the
// message's own day: <directory>Trace<YYYYMMDD><extension>.
class CVelFileTraceServer : public CVelTraceServer
{
public:
    // A null extension gives ".log"; the directory is put unchanged in front of the file name.
    CVelFileTraceServer(const char* pszDirectory, const char* pszExtension);
    ~CVelFileTraceServer() override;

    // Appends the TAB-separated line; a null source gives "Unknown ". A file that cannot be
    // opened loses the line; the next message tries again.
    bool SaveMessage(const CVelTraceMsg& oMessage, const char* pszSource) override;
    // Takes the log file's descriptors (CLogFile::Reserve).
    void PrepareOutputs() override;

private:
    // Only a regular file (or a link to one) is a log file: a FIFO, a device or a socket in its
    // place counts as a file that cannot be opened, and opening never waits for a reader.
    void OpenDailyFile(const CVelLocalTime& oTime);

    // The log file's descriptors, closed with the object. From Reserve on it holds two: the log's
    // own (on the null device until the first line opens the day's file) and a spare. Every file
    // it opens is moved onto the log's descriptor, and the spare is given up only when an open
    // finds no descriptor free: so the lines of a run whose monitor tools or job take every
    // descriptor still reach the log, and the next day's file can still be opened then.
    class CLogFile
    {
    public:
        CLogFile() = default;
        ~CLogFile() { Release(); }
        CLogFile(const CLogFile&) = delete;
        CLogFile& operator=(const CLogFile&) = delete;
        bool IsOpen() const { return m_bOpen; }
        // Takes the two descriptors where they are not held yet (as many as the system gives).
        void Reserve();
        // Appends to the regular file at the path; false (nothing open) for anything else.
        bool Open(const std::string& oPath);
        // True when every byte was written.
        bool Write(const std::string& oBytes);
        // Writes no more to the file; its descriptor stays held for the next open.
        void Close() { m_bOpen = false; }
        // Closes both descriptors.
        void Release();

    private:
        int m_iFd = -1;
        int m_iSpareFd = -1;
        bool m_bOpen = false;
    };

    // Guards m_oCurrentDay and m_oFile: the worker writes the lines, and the thread that switches
    // SaveMsg on reserves the descriptors. A leaf: only the file's system calls run under it.
    std::mutex m_oFileMutex;
    CVelLocalTime m_oCurrentDay;
    std::string m_oDirectory;
    std::string m_oExtension;
    CLogFile m_oFile;
};
