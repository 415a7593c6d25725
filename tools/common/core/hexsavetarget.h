// Where a hex file is saved: a new file beside the target that replaces it once complete, or the
// target itself where that cannot be.
#pragma once

#include "hexio.h"

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace hexsave
{

using hexio::CFd;

// Removes the new files of the saves that have not put theirs in place yet, and makes every save
// from now on fail without making one: for a process that ends at once (a terminating signal)
// while another thread may be saving. Those saves fail; their targets stay as they were. Any
// thread.
void RemovePendingTemporaries();

// A save goes to a new file beside the target that is renamed over it once every byte is out,
// so that a failed save (disk full, a write error) leaves the old file intact. The target is
// opened for writing first: one the user may not write is refused before anything is written,
// and one that is no regular file (a device, a pipe that has a reader) is written in place. So is
// a writable file that a new one cannot stand in for: in a folder that takes no new file, with
// further names (hard links) or extended attributes (an access list), mounted in place of its
// own, or with an owner or group that the new file cannot have. A
// symbolic link to a missing file gets that file, made and written where the link points.
class CSaveTarget
{
public:
    explicit CSaveTarget(const char* pszFileName);
    ~CSaveTarget();
    CSaveTarget(const CSaveTarget&) = delete;
    CSaveTarget& operator=(const CSaveTarget&) = delete;

    // The most descriptors a target of that name takes at once as things stand: an existing one
    // is opened, its folder and the new file beside it; a missing one only the latter two.
    static int DescriptorsFor(const char* pszFileName);

    // The stream to write to; null when the target could not be opened.
    std::FILE* Get() const { return m_pFile.get(); }

    // Flushes, closes and puts the new file in place; false when any step failed.
    bool Commit(bool bWritten);

    // Whether the target could not be opened because the disk (or the user's quota) has no room
    // for a new file: a save that fails for want of room, as one that runs out of it while
    // writing does, not a target that cannot be opened.
    bool DiskFull() const { return m_bDiskFull; }

private:
    // Creates the new file in the folder of strTarget, with the owner, group and permissions of
    // pReplaced when it replaces that file; false when it could not be made so, with errno
    // telling why (EPERM: the replaced file's owner or group cannot be kept).
    bool OpenTemporary(const std::string& strTarget, const struct stat* pReplaced);
    void WriteInPlace(CFd oTarget, bool bTruncate);
    void Discard();
    // Remembers a failed create whose errno says that there is no room.
    void NoteCreateFailure();

    // Lists and unlists the new file for RemovePendingTemporaries; callers hold its lock.
    void ListPending();
    void UnlistPending();
    // Removes the new file for the end of the process, from whichever thread ends it: through
    // the table that holds the folder's descriptor. Callers hold the list's lock.
    void RemoveForEnd();
    friend void RemovePendingTemporaries();

    CFd m_oFolder;           // the target's folder, while a new file is written in it
    std::string m_strFolder; // the folder's path as the target named it
    // The thread whose descriptor table holds m_oFolder, when that table is its own (a step of a
    // descriptor reserve); 0 when it is the process's.
    pid_t m_nFolderThread = 0;
    std::string m_strName; // the target's name in that folder
    std::string m_strTemp; // the new file's name in that folder; empty when written in place
    hexio::FilePtr m_pFile;
    bool m_bDiskFull = false;
    // The list of new files not yet in place; guarded by its lock.
    CSaveTarget* m_pPendingNext = nullptr;
    CSaveTarget* m_pPendingPrevious = nullptr;
    bool m_bListed = false;
    bool m_bRemovedForEnd = false;
};

} // namespace hexsave
