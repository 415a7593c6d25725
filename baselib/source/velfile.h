// File object over a POSIX file descriptor with 64-bit positions, file existence, the files that
// writes under way make beside their targets, and the two process routines. Failures are
// reported by result; the errno of the last failure stays in the object.
#pragma once

#include "velmutex.h"
#include "veltime.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Open flags of CVelFile::Open (bits of one int).
enum VelFileFlags
{
    VELFILE_READ = 0x0,
    VELFILE_WRITE = 0x1,
    VELFILE_READWRITE = 0x2,
    VELFILE_ACCESS_MASK = 0x3,
    VELFILE_SHARE_NONE = 0x10,
    VELFILE_SHARE_READ = 0x20,
    VELFILE_SHARE_WRITE = 0x30,
    VELFILE_SHARE_READWRITE = 0x40,
    VELFILE_SHARE_MASK = 0x70,
    VELFILE_NOINHERIT = 0x80,
    // With VELFILE_NOTRUNCATE: open or create; alone: create or truncate. Without it the file
    // must exist.
    VELFILE_CREATE = 0x1000,
    VELFILE_NOTRUNCATE = 0x2000,
    VELFILE_IGNORED = 0x8000
};

class CVelFile
{
public:
    CVelFile();
    // Stores the descriptor without taking it over: only Close closes it.
    explicit CVelFile(int nHandle);
    // Opens at once; the result is left to IsOpen.
    CVelFile(const std::string& strName, int nFlags);
    virtual ~CVelFile();

    CVelFile(const CVelFile&) = delete;
    CVelFile& operator=(const CVelFile&) = delete;

    virtual int64_t GetPosition();
    virtual std::string GetName() const;
    virtual void SetName(const std::string& strName);
    // The name is not recorded: GetName returns only what SetName gave.
    virtual bool Open(const std::string& strName, int nFlags);
    // Origin 1: from the current position, 2: from the end, otherwise from the start.
    // Returns the new position, -1 on failure, 0 when no file is open.
    virtual int64_t Seek(int64_t nOffset, int nOrigin);
    virtual bool SetLength(int64_t nLength);
    // The length; the position stays where it was.
    virtual int64_t GetLength();
    // Reads until nCount bytes or the end of the file; returns the number of bytes read.
    virtual size_t Read(void* pBuffer, size_t nCount);
    // True only when every byte was written.
    virtual bool Write(const void* pBuffer, size_t nCount);
    // Flushes to the storage device.
    virtual bool Flush();
    virtual bool Close();
    virtual std::string GetFileNamePart() const;
    virtual std::string GetDirectoryPart() const;

    int64_t SeekToEnd() { return Seek(0, 2); }
    int64_t SeekToBegin() { return Seek(0, 0); }
    bool IsOpen() const { return m_bOpen; }
    // errno of the last failure; EBADF when an operation needed an open file and none was.
    int GetLastError() const { return m_nLastError; }

    static bool Rename(const std::string& strOldPath, const std::string& strNewPath);
    static bool Remove(const std::string& strPath);

private:
    bool CheckHandle();

    int m_nHandle = -1;
    bool m_bOpen = false;
    std::string m_strName;
    int m_nLastError = 0;
};

// What GetFileInfo tells about a directory entry. Times are universal time.
class CVelFileInfo
{
public:
    virtual ~CVelFileInfo() = default;

    enum Attributes : uint8_t
    {
        ATTRIBUTE_READONLY = 0x01,
        ATTRIBUTE_HIDDEN = 0x02,
        ATTRIBUTE_SYSTEM = 0x04,
        ATTRIBUTE_DIRECTORY = 0x10,
        ATTRIBUTE_ARCHIVE = 0x20,
        ATTRIBUTE_DEVICE = 0x40
    };

    CVelTime m_oCreationTime;
    CVelTime m_oLastWriteTime;
    CVelTime m_oLastAccessTime;
    std::string m_strName; // not filled by GetFileInfo
    uint64_t m_nSize = 0;
    uint8_t m_nAttributes = 0;
};

// Fills the record for the entry at the path (a symbolic link is followed); false when there is
// none, the record then stays as it was. Read-only: no write permission bit at all; hidden: the
// name begins with '.'; device: a character or block device. Without a birth time the creation
// time is the last-write time.
bool GetFileInfo(const std::string& strPath, CVelFileInfo& oInfo);

// True when the path names any kind of entry (a dangling symbolic link included).
bool FileExists(const std::string& strPath);

// Writes text (may be empty) to the stream and flushes it, unless that would wait longer than
// bound: for the stream's lock, held by a thread inside a write, or for room in a pipe or terminal
// that nobody drains. Then nothing is written and the result is false. For a thread that must
// end the process within a bound, whatever the standard streams are connected to.
bool WriteStreamWithin(std::FILE* poStream, const std::string& strText, std::chrono::milliseconds oBound);

// A thread may run on a descriptor table of its own, a copy of the process's
// (unshare(CLONE_FILES)): a descriptor it opens means nothing to the other threads, and a number
// that a shared object keeps may stand there for a file the object has replaced meanwhile. An
// object that keeps descriptor numbers for every thread asks OnOwnDescriptorTable and keeps what
// such a thread opens out of them.
//
// Gives the calling thread a descriptor table of its own; false (errno set) when it cannot.
bool UnshareDescriptorTable();
// Whether the calling thread runs on a descriptor table of its own.
bool OnOwnDescriptorTable();

// A file that a write makes beside its target and renames over it once complete (the new version
// of a settings file, a saved hex file), listed while the write is under way. A process that a
// terminating signal ends does not wait for such a write: RemoveUnfinishedFiles removes the files
// still listed, so that nothing of the write stays beside its target, which keeps its old contents.
// Two forms share the one list:
// - by path, for a file that other code makes at that path (SetMade once it may exist): the thread
//   that removes it needs no descriptor of the writer's;
// - in a folder held open (the second constructor), for a file made, put in place and removed
//   through the object itself (Make, PutInPlace, Remove): each of those steps and the end's removal
//   come one after the other, so the end finds the file made and removes it, or it is never made,
//   and a file put in place is never removed.
class CVelUnfinishedFile
{
public:
    // Lists the path, unless the process has begun to end: Ended then says so, and the write must
    // not begin.
    explicit CVelUnfinishedFile(std::string strPath);
    // Lists a file to be made in the folder open on nFolder (taken over: closed with the object; a
    // descriptor opened with O_PATH serves); strFolder is the folder's path as the writer named it,
    // for a thread that ends the process and cannot reach the descriptor.
    CVelUnfinishedFile(int nFolder, std::string strFolder);
    // Unlists the file. One made in the folder and not put in place is removed; one made by path
    // after the end began (it found nothing to remove then) is removed here.
    ~CVelUnfinishedFile();
    CVelUnfinishedFile(const CVelUnfinishedFile&) = delete;
    CVelUnfinishedFile& operator=(const CVelUnfinishedFile&) = delete;

    bool Ended() const { return !m_bListed; }
    // The file at the path is this write's own: only then does the end remove it.
    void SetMade() { m_bMade.store(true); }

    // Makes the file strName in the folder, new (O_CREAT | O_EXCL with nFlags), and returns its
    // descriptor; -1 with errno when it could not be made (ECANCELED: the process has begun to
    // end; EBUSY: this object has made its file already).
    int Make(const std::string& strName, int nFlags, mode_t nMode);
    // Renames the file made onto strTarget in the same folder; false (errno set) when that failed
    // or the end has removed the file (ECANCELED). Once in place the file is no longer removed.
    bool PutInPlace(const std::string& strTarget);
    // Removes the file made, unless it is in place or gone already: a write that failed.
    void Remove();

private:
    friend void RemoveUnfinishedFilesBy(std::chrono::steady_clock::time_point oBy);
    // Removes the file for the end of the process, from whichever thread ends it.
    void RemoveForEnd();

    std::string m_strPath; // the path form's path; the folder form's folder path
    int m_nFolder = -1;
    // The thread whose descriptor table holds m_nFolder, when that table is its own; 0 when it is
    // the process's.
    pid_t m_nFolderThread = 0;
    std::string m_strName; // the file made in the folder; empty before it is made or once gone
    bool m_bListed = false;
    std::atomic<bool> m_bMade{false};
    // Held across each step of the folder form (a call into the file system) and by the end while
    // it removes the file; the end waits for it within its bound only.
    CVelMutex m_oStepLock;
    bool m_bRemovedForEnd = false;
    // The list of writes under way, linked through its entries: listing takes no memory.
    CVelUnfinishedFile* m_poNext = nullptr;
    CVelUnfinishedFile* m_poPrevious = nullptr;

    void List();
    void Unlist();
};

// Removes the files of the writes under way and makes every write listed from now on end before
// it begins: for a process that ends at once while another thread may be writing. Any thread.
// Returns within UNFINISHED_END_BOUND_MS whatever a write or a removal is stuck on (a file system
// that does not answer): what it cannot reach by then stays.
void RemoveUnfinishedFiles();
constexpr int UNFINISHED_END_BOUND_MS = 1000;
// The removal itself, on the calling thread: its locks are taken by oBy or not at all (what they
// guard is then left), its calls into the file systems are not bounded.
void RemoveUnfinishedFilesBy(std::chrono::steady_clock::time_point oBy);

// Runs the program, searched on PATH, with the argument vector (argv[0] first), waits for it and
// returns its exit status; 128 + the signal number when a signal ended it; -1 when it could not
// be started.
int SpawnAndWait(const std::string& strProgram, const std::vector<std::string>& oArguments);

// Ids and command line of the running process.
class CVelProcessInfo
{
public:
    CVelProcessInfo();
    virtual ~CVelProcessInfo();

    void Refresh();
    uint32_t GetProcessId() const { return m_nProcessId; }
    uint32_t GetThreadId() const { return m_nThreadId; }
    // The arguments joined by blanks.
    const std::string& GetCommandLine() const { return m_strCommandLine; }

private:
    uint32_t m_nProcessId = 0;
    uint32_t m_nThreadId = 0;
    std::string m_strCommandLine;
};
