// Where a hex file is saved: a new file beside the target that replaces it once complete, or the
// target itself where that cannot be.
#pragma once

#include "hexio.h"

#include "velfile.h"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace hexsave
{

using hexio::CFd;

// Removes the new files of the saves that have not put theirs in place yet, and makes every save
// from now on fail without making one: for a process that ends at once (a terminating signal)
// while another thread may be saving. Those saves fail; their targets stay as they were. Any
// thread. The new files are listed with the base library's unfinished files
// (RemoveUnfinishedFiles), which this removes as well.
void RemovePendingTemporaries();

// A save goes to a new file beside the target that is renamed over it once every byte is out,
// so that a failed save (disk full, a write error) leaves the old file intact. The target is
// opened for writing first: one the user may not write is refused before anything is written,
// and one that is no regular file (a device, a pipe that has a reader) is written in place. So is
// a writable file that a new one cannot stand in for: in a folder that takes no new file, with
// further names (hard links) or extended attributes (an access list), mounted in place of its
// own, or with an owner or group that the new file cannot have. A
// symbolic link to a missing file keeps being the link: the file is made where the link points
// (through any further links), as a new file beside it renamed onto that name once complete.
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

    // The new file while it is written beside the target, listed for the end of the process;
    // empty when the target is written in place.
    std::optional<CVelUnfinishedFile> m_oNew;
    std::string m_strName; // the target's name in the new file's folder
    hexio::FilePtr m_pFile;
    bool m_bDiskFull = false;
};

} // namespace hexsave
