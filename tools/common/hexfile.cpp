#include "hexfile.h"

#include "i18n.h"
#include "velfile.h"
#include "velpath.h"
#include "velstring.h"

#include <autosprintf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr uint64_t k4GiB = uint64_t(1) << 32;

// Value of a hex digit, -1 for any other character.
struct HexDigitTable
{
    signed char m_anValue[256];
    constexpr HexDigitTable() : m_anValue()
    {
        for (int i = 0; i < 256; ++i)
        {
            m_anValue[i] = -1;
        }
        for (int i = 0; i < 10; ++i)
        {
            m_anValue['0' + i] = static_cast<signed char>(i);
        }
        for (int i = 0; i < 6; ++i)
        {
            m_anValue['A' + i] = static_cast<signed char>(10 + i);
            m_anValue['a' + i] = static_cast<signed char>(10 + i);
        }
    }
};
constexpr HexDigitTable kHexDigits;

const char kUpperDigits[] = "0123456789ABCDEF";

std::string HexAddressText(uint64_t ullValue)
{
    return ToHexString(ullValue, 8);
}

// Writes the nDigits low hex digits of nValue, upper case.
char* PutHex(char* p, uint64_t nValue, int nDigits)
{
    for (int i = nDigits - 1; i >= 0; --i)
    {
        p[i] = kUpperDigits[nValue & 0xF];
        nValue >>= 4;
    }
    return p + nDigits;
}

// Collects output in large pieces and remembers whether any write failed.
class BufferedWriter
{
public:
    explicit BufferedWriter(std::FILE* pFile) : m_pFile(pFile) { m_oBuffer.resize(kCapacity); }
    // Room for at least nBytes more characters.
    char* Reserve(size_t nBytes)
    {
        if (m_nUsed + nBytes > m_oBuffer.size())
        {
            Flush();
            if (nBytes > m_oBuffer.size())
            {
                m_oBuffer.resize(nBytes);
            }
        }
        return m_oBuffer.data() + m_nUsed;
    }
    void Commit(char* pEnd) { m_nUsed = static_cast<size_t>(pEnd - m_oBuffer.data()); }
    void Write(const char* pText, size_t nBytes)
    {
        char* p = Reserve(nBytes);
        std::memcpy(p, pText, nBytes);
        Commit(p + nBytes);
    }
    bool Flush()
    {
        if (m_nUsed > 0 && std::fwrite(m_oBuffer.data(), 1, m_nUsed, m_pFile) != m_nUsed)
        {
            m_bFailed = true;
        }
        m_nUsed = 0;
        return !m_bFailed;
    }

private:
    static constexpr size_t kCapacity = 1 << 16;
    std::FILE* m_pFile;
    std::vector<char> m_oBuffer;
    size_t m_nUsed = 0;
    bool m_bFailed = false;
};

struct FileCloser
{
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::atomic<unsigned> g_nGeneratedNames{0};

// Opens a file to load, regular files only: a device or a pipe may never end or never answer.
// The open does not wait for a pipe's writer; for a regular file the flag changes nothing.
FilePtr OpenRegularFile(const char* pszFileName)
{
    const int nFd = open(pszFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (nFd < 0)
    {
        return FilePtr();
    }
    struct stat oStat;
    if (fstat(nFd, &oStat) != 0 || !S_ISREG(oStat.st_mode))
    {
        close(nFd);
        return FilePtr();
    }
    FilePtr pFile(fdopen(nFd, "rb"));
    if (!pFile)
    {
        close(nFd);
    }
    return pFile;
}

// A save goes to a new file beside the target that is renamed over it once every byte
// is out, so that a failed save (disk full, a write error) leaves the old file intact.
// Targets that are not regular files (a device, a pipe) are written in place.
class CSaveTarget
{
public:
    explicit CSaveTarget(const char* pszFileName) : m_strTarget(pszFileName)
    {
        struct stat oInfo;
        if (stat(pszFileName, &oInfo) == 0)
        {
            // Replace the file a symbolic link points to, not the link. A file without a
            // name of its own (an open descriptor's /proc entry) can only be written in place.
            std::string strReal;
            if (char* pszReal = realpath(pszFileName, nullptr))
            {
                strReal = pszReal;
                std::free(pszReal);
            }
            struct stat oReal;
            if (!S_ISREG(oInfo.st_mode) || strReal.empty() || stat(strReal.c_str(), &oReal) != 0 ||
                oReal.st_dev != oInfo.st_dev || oReal.st_ino != oInfo.st_ino)
            {
                m_pFile.reset(std::fopen(pszFileName, "wb"));
                return;
            }
            m_strTarget = strReal;
            m_nMode = oInfo.st_mode & 07777;
            m_bKeepMode = true;
        }
        static std::atomic<unsigned> s_nCounter{0};
        std::string strDirectory = GetDirectoryPart(m_strTarget);
        m_strTemp = strDirectory + "." + GetFileNamePart(m_strTarget) + ".tmp" + std::to_string(getpid()) +
                    "." + std::to_string(s_nCounter++);
        // 0666 lets the umask decide the permissions of a new file, as a plain create would.
        int nFd = open(m_strTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd < 0)
        {
            const int nError = errno;
            m_strTemp.clear();
            // A folder that takes no new file may still hold a writable target: that one is
            // written in place, as without the temporary. Other faults (a full disk) leave the
            // old file alone.
            if (nError == EACCES || nError == EPERM || nError == EROFS)
            {
                m_pFile.reset(std::fopen(pszFileName, "wb"));
            }
            return;
        }
        if (m_bKeepMode)
        {
            (void)fchmod(nFd, m_nMode);
        }
        m_pFile.reset(fdopen(nFd, "wb"));
        if (!m_pFile)
        {
            close(nFd);
            Discard();
        }
    }

    ~CSaveTarget() { Discard(); }

    std::FILE* Get() const { return m_pFile.get(); }

    // Flushes, closes and puts the new file in place; false when any step failed.
    bool Commit(bool bWritten)
    {
        bWritten = std::fflush(m_pFile.get()) == 0 && bWritten;
        if (!m_strTemp.empty())
        {
            bWritten = fsync(fileno(m_pFile.get())) == 0 && bWritten;
        }
        bWritten = std::fclose(m_pFile.release()) == 0 && bWritten;
        if (bWritten && !m_strTemp.empty())
        {
            bWritten = std::rename(m_strTemp.c_str(), m_strTarget.c_str()) == 0;
            if (bWritten)
            {
                m_strTemp.clear();
            }
        }
        return bWritten;
    }

private:
    void Discard()
    {
        m_pFile.reset();
        if (!m_strTemp.empty())
        {
            unlink(m_strTemp.c_str());
            m_strTemp.clear();
        }
    }

    std::string m_strTarget;
    std::string m_strTemp;
    FilePtr m_pFile;
    mode_t m_nMode = 0;
    bool m_bKeepMode = false;
};
} // namespace

std::string SizeToText(int nBytes)
{
    if (nBytes % 1024 == 0)
    {
        return std::to_string(nBytes / 1024) + " kbyte";
    }
    return std::to_string(nBytes) + " byte";
}

// ---------------------------------------------------------------------------------------------
// CHexBlock

CHexBlock::CHexBlock(uint64_t ullStart, const void* pData, uint32_t nSize)
    : m_ullStart(ullStart), m_nSize(nSize), m_pData(std::make_unique<unsigned char[]>(nSize))
{
    if (pData != nullptr && nSize > 0)
    {
        std::memcpy(m_pData.get(), pData, nSize);
    }
}

// ---------------------------------------------------------------------------------------------
// CHexByteMap

namespace
{
// Chunks of run data grow from the first size to the last, doubling: a small file takes little
// memory, a large one a few hundred chunks.
constexpr size_t kFirstRunChunk = size_t(1) << 12;
constexpr size_t kLastRunChunk = size_t(1) << 20;
} // namespace

void CHexByteMap::StartRun(uint32_t nAddress, unsigned char byValue)
{
    CloseRun();
    if (m_pFree == m_pChunkEnd)
    {
        const size_t nSize =
            m_nLastChunkSize == 0 ? kFirstRunChunk : std::min(kLastRunChunk, 2 * m_nLastChunkSize);
        m_oChunks.push_back(std::make_unique<unsigned char[]>(nSize));
        m_nLastChunkSize = nSize;
        m_pFree = m_oChunks.back().get();
        m_pChunkEnd = m_pFree + nSize;
    }
    m_pOpenData = m_pFree;
    m_nOpenStart = nAddress;
    *m_pFree++ = byValue;
    m_ullNext = uint64_t(nAddress) + 1;
}

void CHexByteMap::CloseRun()
{
    if (m_pOpenData != nullptr)
    {
        m_oRuns.push_back(Run{m_nOpenStart, static_cast<uint32_t>(m_pFree - m_pOpenData), m_pOpenData});
        m_pOpenData = nullptr;
    }
    m_ullNext = UINT64_MAX;
}

void CHexByteMap::Clear()
{
    m_oRuns.clear();
    m_oRuns.shrink_to_fit();
    m_oChunks.clear();
    m_oChunks.shrink_to_fit();
    m_nLastChunkSize = 0;
    m_pFree = nullptr;
    m_pChunkEnd = nullptr;
    m_pOpenData = nullptr;
    m_nOpenStart = 0;
    m_ullNext = UINT64_MAX;
}

void CHexByteMap::ToBlocks(CHexBlockList& oBlocks) const
{
    oBlocks.clear();
    // The runs with their ends in 64 bits (a run may end at 4 GiB) and the order they were set in.
    struct Piece
    {
        uint64_t ullStart;
        uint64_t ullEnd;
        const unsigned char* pData;
        size_t nOrder;
    };
    std::vector<Piece> oPieces;
    oPieces.reserve(m_oRuns.size() + 1);
    for (const Run& oRun : m_oRuns)
    {
        oPieces.push_back(Piece{oRun.nStart, uint64_t(oRun.nStart) + oRun.nSize, oRun.pData, oPieces.size()});
    }
    if (m_pOpenData != nullptr)
    {
        oPieces.push_back(
            Piece{m_nOpenStart, m_nOpenStart + uint64_t(m_pFree - m_pOpenData), m_pOpenData, oPieces.size()});
    }
    const auto byStart = [](const Piece& a, const Piece& b)
    { return a.ullStart < b.ullStart || (a.ullStart == b.ullStart && a.nOrder < b.nOrder); };
    const auto byOrder = [](const Piece& a, const Piece& b) { return a.nOrder < b.nOrder; };
    // A file written in address order needs no sort.
    if (!std::is_sorted(oPieces.begin(), oPieces.end(), byStart))
    {
        std::sort(oPieces.begin(), oPieces.end(), byStart);
    }
    size_t nFirst = 0;
    while (nFirst < oPieces.size())
    {
        // A group: runs that touch or overlap, so one run of set bytes.
        const uint64_t ullStart = oPieces[nFirst].ullStart;
        uint64_t ullEnd = oPieces[nFirst].ullEnd;
        bool bOverlap = false;
        size_t nLast = nFirst + 1;
        for (; nLast < oPieces.size() && oPieces[nLast].ullStart <= ullEnd; ++nLast)
        {
            bOverlap = bOverlap || oPieces[nLast].ullStart < ullEnd;
            ullEnd = std::max(ullEnd, oPieces[nLast].ullEnd);
        }
        // Bytes set more than once keep the value set last: overlapping runs are copied in the
        // order they were set.
        if (bOverlap)
        {
            std::sort(oPieces.begin() + static_cast<std::ptrdiff_t>(nFirst),
                      oPieces.begin() + static_cast<std::ptrdiff_t>(nLast), byOrder);
        }
        // A block holds at most UINT32_MAX bytes; only the whole 4 GiB range needs a second one.
        for (uint64_t ullFrom = ullStart; ullFrom < ullEnd;)
        {
            const uint64_t ullTo = std::min(ullEnd, ullFrom + UINT32_MAX);
            auto pBlock =
                std::make_unique<CHexBlock>(ullFrom, nullptr, static_cast<uint32_t>(ullTo - ullFrom));
            for (size_t n = nFirst; n < nLast; ++n)
            {
                const Piece& oPiece = oPieces[n];
                const uint64_t ullCopyFrom = std::max(oPiece.ullStart, ullFrom);
                const uint64_t ullCopyTo = std::min(oPiece.ullEnd, ullTo);
                if (ullCopyFrom < ullCopyTo)
                {
                    std::memcpy(pBlock->m_pData.get() + (ullCopyFrom - ullFrom),
                                oPiece.pData + (ullCopyFrom - oPiece.ullStart), ullCopyTo - ullCopyFrom);
                }
            }
            oBlocks.push_back(std::move(pBlock));
            ullFrom = ullTo;
        }
        nFirst = nLast;
    }
}

// ---------------------------------------------------------------------------------------------
// CHexfile: the model

CHexfile::CHexfile() = default;

CHexfile::~CHexfile() = default;

void CHexfile::SetObjectName(const char* pszName)
{
    m_oTrace.SetObjectName(pszName);
}

void CHexfile::TraceText(int nLevel, const std::string& sText)
{
    if (CVelTraceSink oSink = m_oTrace.GetSink(nLevel))
    {
        m_oTrace.Write(nLevel, sText, oSink);
    }
}

void CHexfile::Clear()
{
    m_oBlocks.clear();
}

void CHexfile::AddBlock(uint64_t ullStart, const void* pData, uint32_t nSize)
{
    AddBlock(std::make_unique<CHexBlock>(ullStart, pData, nSize));
}

void CHexfile::AddBlock(std::unique_ptr<CHexBlock> pBlock)
{
    if (!pBlock)
    {
        return;
    }
    // An empty block has no last address; start - 1 would wrap to the top of the range.
    if (pBlock->m_nSize > 0)
    {
        const uint64_t ullLast = pBlock->m_ullStart + pBlock->m_nSize - 1;
        if (ullLast > m_ullMaxAddress)
        {
            m_ullMaxAddress = ullLast;
        }
    }
    m_oBlocks.push_back(std::move(pBlock));
}

int CHexfile::GetTotalSize() const
{
    uint64_t ullTotal = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        ullTotal += pBlock->m_nSize;
    }
    return ullTotal > INT32_MAX ? INT32_MAX : static_cast<int>(ullTotal);
}

int CHexfile::UpdateAddressRange()
{
    uint64_t ullMax = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->m_nSize > 0)
        {
            ullMax = std::max(ullMax, pBlock->m_ullStart + pBlock->m_nSize - 1);
        }
    }
    m_ullMaxAddress = ullMax;
    if (!m_oBlocks.empty())
    {
        uint64_t ullMin = UINT64_MAX;
        for (const auto& pBlock : m_oBlocks)
        {
            ullMin = std::min(ullMin, pBlock->m_ullStart);
        }
        m_ullMinAddress = ullMin;
    }
    return static_cast<int>(m_oBlocks.size());
}

unsigned char CHexfile::GetByte(uint64_t ullAddress) const
{
    if (ullAddress > m_ullMaxAddress)
    {
        return 0;
    }
    for (const auto& pBlock : m_oBlocks)
    {
        if (ullAddress >= pBlock->m_ullStart && ullAddress - pBlock->m_ullStart < pBlock->m_nSize)
        {
            return pBlock->m_pData[ullAddress - pBlock->m_ullStart];
        }
    }
    return 0;
}

void CHexfile::SetByte(uint64_t ullAddress, unsigned char byValue)
{
    for (const auto& pBlock : m_oBlocks)
    {
        if (ullAddress >= pBlock->m_ullStart && ullAddress - pBlock->m_ullStart < pBlock->m_nSize)
        {
            pBlock->m_pData[ullAddress - pBlock->m_ullStart] = byValue;
            return;
        }
    }
    m_oBlocks.push_back(std::make_unique<CHexBlock>(ullAddress, &byValue, 1));
    UpdateAddressRange();
}

void CHexfile::SetFileName(const char* pszName)
{
    if (pszName != nullptr)
    {
        m_sFileName = pszName;
        return;
    }
    m_sFileName = std::string(_("tmp")) + std::to_string(++g_nGeneratedNames);
}

std::string CHexfile::GetInfoText() const
{
    std::string sText;
    sText += _("Filename    : ");
    sText += GetFileNamePart(m_sFileName) + "\n";
    sText += _("Fileformat  : ");
    if (m_nFormat == HEXFORMAT_INTEL)
    {
        sText += "Intel hex ASCII format";
    }
    else if (m_nFormat == HEXFORMAT_MOTOROLA)
    {
        sText += "Motorola S-record format";
    }
    else
    {
        sText += _("undefined");
    }
    sText += "\n";
    sText += _("Total size   : ");
    sText += SizeToText(GetTotalSize()) + "\n";
    sText += _("Min. address : ");
    sText += HexAddressText(m_ullMinAddress) + "\n";
    sText += _("Max. address : ");
    sText += HexAddressText(m_ullMaxAddress) + "\n";
    sText += _("Memory blocks: ");
    sText += std::to_string(m_oBlocks.size()) + "\n\n";
    size_t nNumber = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        ++nNumber;
        sText += _("Block  ");
        sText += std::to_string(nNumber) + ": " + HexAddressText(pBlock->m_ullStart) + " - " +
                 HexAddressText(pBlock->m_ullStart + pBlock->m_nSize - 1) + "\n";
        if (nNumber == 18)
        {
            sText += "...\n";
            break;
        }
    }
    return sText;
}

// ---------------------------------------------------------------------------------------------
// CHexfile: the dump

namespace
{
constexpr int kMaxBytesPerLine = 512;

// One dump line of the nInRange bytes that lie in the range (the rest of the line is padding).
char* FormatDumpLine(char* p, uint64_t ullAddress, const unsigned char* pData, const unsigned char* pValid,
                     int nInRange, int nBytesPerLine)
{
    p = PutHex(p, ullAddress & 0xFFFFFFFF, 8);
    *p++ = ' ';
    for (int i = 0; i < nBytesPerLine; ++i)
    {
        if (i % 8 == 0)
        {
            *p++ = ' ';
        }
        if (i >= nInRange)
        {
            *p++ = ' ';
            *p++ = ' ';
        }
        else if (pValid[i])
        {
            p = PutHex(p, pData[i], 2);
        }
        else
        {
            *p++ = '-';
            *p++ = '-';
        }
        *p++ = ' ';
    }
    for (int i = 0; i < nBytesPerLine; ++i)
    {
        char c = ' ';
        if (i < nInRange && pValid[i])
        {
            const unsigned char by = pData[i];
            c = (by < 0x20 || by >= 0x7F) ? '.' : static_cast<char>(by);
        }
        *p++ = c;
    }
    *p++ = '\n';
    return p;
}
} // namespace

int CHexfile::GetDumpLineWidth(int nBytesPerLine)
{
    if (nBytesPerLine < 1 || nBytesPerLine > kMaxBytesPerLine)
    {
        return 0;
    }
    unsigned char abyData[kMaxBytesPerLine] = {};
    unsigned char abyValid[kMaxBytesPerLine] = {};
    char szLine[5120];
    const char* pEnd = FormatDumpLine(szLine, 0, abyData, abyValid, nBytesPerLine, nBytesPerLine);
    return static_cast<int>(pEnd - szLine);
}

int CHexfile::Dump(char* pOut, int nBytesPerLine) const
{
    return Dump(pOut, nBytesPerLine, 0, m_ullMaxAddress);
}

int CHexfile::Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const
{
    return CHexImageIndex(*this).Dump(pOut, nBytesPerLine, ullFrom, ullTo);
}

// ---------------------------------------------------------------------------------------------
// CHexImageIndex

CHexImageIndex::CHexImageIndex(const CHexfile& oImage) : m_ullMaxAddress(oImage.GetMaxAddress())
{
    const CHexBlockList& oBlocks = oImage.GetBlocks();
    m_oEntries.reserve(oBlocks.size());
    for (size_t n = 0; n < oBlocks.size(); ++n)
    {
        const CHexBlock& oBlock = *oBlocks[n];
        if (oBlock.m_nSize > 0)
        {
            m_oEntries.push_back(
                Entry{oBlock.m_ullStart, oBlock.m_ullStart + (oBlock.m_nSize - 1), oBlock.m_pData.get(), n});
        }
    }
    const auto byStart = [](const Entry& a, const Entry& b)
    { return a.ullStart < b.ullStart || (a.ullStart == b.ullStart && a.nOrder < b.nOrder); };
    if (!std::is_sorted(m_oEntries.begin(), m_oEntries.end(), byStart))
    {
        std::sort(m_oEntries.begin(), m_oEntries.end(), byStart);
    }
    m_oReach.reserve(m_oEntries.size());
    for (const Entry& oEntry : m_oEntries)
    {
        const uint64_t ullReach =
            m_oReach.empty() ? oEntry.ullLast : std::max(m_oReach.back(), oEntry.ullLast);
        m_oReach.push_back(ullReach);
        // A block that begins at or right behind the end of the last run continues it.
        if (!m_oRuns.empty() &&
            (m_oRuns.back().m_ullLast == UINT64_MAX || oEntry.ullStart <= m_oRuns.back().m_ullLast + 1))
        {
            m_oRuns.back().m_ullLast = std::max(m_oRuns.back().m_ullLast, oEntry.ullLast);
        }
        else
        {
            m_oRuns.push_back(CHexRange{oEntry.ullStart, oEntry.ullLast});
        }
    }
}

int CHexImageIndex::Dump(char* pOut, int nBytesPerLine, uint64_t ullFrom, uint64_t ullTo) const
{
    if (pOut == nullptr)
    {
        return 0;
    }
    *pOut = '\0';
    ullTo = std::min(ullTo, m_ullMaxAddress);
    ullFrom = std::min(ullFrom, m_ullMaxAddress);
    if (nBytesPerLine < 1 || nBytesPerLine > kMaxBytesPerLine || ullFrom > ullTo)
    {
        return 0;
    }
    const uint64_t ullPerLine = static_cast<uint64_t>(nBytesPerLine);
    // The range is gathered in slices of whole lines, so the scratch memory stays small
    // whatever the range.
    const uint64_t ullLines = (ullTo - ullFrom) / ullPerLine + 1;
    const uint64_t ullSliceLines =
        std::min(ullLines, std::max<uint64_t>(1, (uint64_t(1) << 16) / ullPerLine));
    std::vector<unsigned char> oData(ullSliceLines * ullPerLine);
    std::vector<unsigned char> oValid(ullSliceLines * ullPerLine);
    std::vector<const Entry*> oHits;
    char* p = pOut;
    for (uint64_t ullLine = 0; ullLine < ullLines; ullLine += ullSliceLines)
    {
        const uint64_t ullSliceFrom = ullFrom + ullLine * ullPerLine;
        const uint64_t ullSliceLast = std::min(ullTo, ullSliceFrom + (ullSliceLines * ullPerLine - 1));
        const uint64_t ullSliceLen = ullSliceLast - ullSliceFrom + 1;
        std::memset(oData.data(), 0, oData.size());
        std::memset(oValid.data(), 0, oValid.size());
        // The blocks that reach into the slice: from the first whose reach gets there, up to the
        // last that starts in it. Where blocks overlap, the later one in the list shows.
        oHits.clear();
        const size_t nFirst = static_cast<size_t>(
            std::lower_bound(m_oReach.begin(), m_oReach.end(), ullSliceFrom) - m_oReach.begin());
        for (size_t n = nFirst; n < m_oEntries.size() && m_oEntries[n].ullStart <= ullSliceLast; ++n)
        {
            if (m_oEntries[n].ullLast >= ullSliceFrom)
            {
                oHits.push_back(&m_oEntries[n]);
            }
        }
        if (oHits.size() > 1)
        {
            std::sort(oHits.begin(), oHits.end(),
                      [](const Entry* a, const Entry* b) { return a->nOrder < b->nOrder; });
        }
        for (const Entry* pEntry : oHits)
        {
            const uint64_t ullCopyFrom = std::max(pEntry->ullStart, ullSliceFrom);
            const uint64_t ullCopyLast = std::min(pEntry->ullLast, ullSliceLast);
            const uint64_t ullCount = ullCopyLast - ullCopyFrom + 1;
            std::memcpy(oData.data() + (ullCopyFrom - ullSliceFrom),
                        pEntry->pData + (ullCopyFrom - pEntry->ullStart), ullCount);
            std::memset(oValid.data() + (ullCopyFrom - ullSliceFrom), 1, ullCount);
        }
        for (uint64_t ullOffset = 0; ullOffset < ullSliceLen; ullOffset += ullPerLine)
        {
            const int nInRange = static_cast<int>(std::min(ullPerLine, ullSliceLen - ullOffset));
            p = FormatDumpLine(p, ullSliceFrom + ullOffset, oData.data() + ullOffset,
                               oValid.data() + ullOffset, nInRange, nBytesPerLine);
        }
    }
    *p = '\0';
    return ullLines > INT32_MAX ? INT32_MAX : static_cast<int>(ullLines);
}

// ---------------------------------------------------------------------------------------------
// CHexfile: loading

// A record's view of one line: its characters without the line end, and its length as the
// record rules count it (one more for the NUL that a line feed leaves behind).
struct CHexfile::RecordLine
{
    const char* m_pText;
    size_t m_nContent;
    size_t m_nLength;

    // Reads nDigits hex digits at nPos. Characters that are no hex digits, the NUL and
    // positions beyond the line all count as 0, so a short record never reads past its line.
    uint32_t Hex(size_t nPos, int nDigits) const
    {
        uint32_t nValue = 0;
        for (int i = 0; i < nDigits; ++i)
        {
            const size_t nAt = nPos + static_cast<size_t>(i);
            int nDigit = 0;
            if (nAt < m_nContent)
            {
                nDigit = kHexDigits.m_anValue[static_cast<unsigned char>(m_pText[nAt])];
                if (nDigit < 0)
                {
                    nDigit = 0;
                }
            }
            nValue = (nValue << 4) | static_cast<uint32_t>(nDigit);
        }
        return nValue;
    }

    bool IsBlank() const
    {
        for (size_t i = 0; i < m_nContent; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(m_pText[i]);
            if (c != 0 && !IsWhitespaceChar(static_cast<char>(c)))
            {
                return false;
            }
        }
        return true;
    }

    // The line's characters for people: NUL and CR become ".".
    std::string Text() const
    {
        std::string sText(m_pText, m_nContent);
        std::replace(sText.begin(), sText.end(), '\0', '.');
        std::replace(sText.begin(), sText.end(), '\r', '.');
        return sText;
    }

    // The line as error texts quote it: the NUL of the line end shows as "." as well.
    std::string Quoted() const { return m_nLength > m_nContent ? Text() + '.' : Text(); }
};

// Reads a file line by line in large pieces. A line is handed out without its line end
// (LF or CR LF); of a line longer than the limit the first kMaxLineLength characters are handed
// out and the rest is dropped.
class CHexfile::LineReader
{
public:
    explicit LineReader(std::FILE* pFile) : m_pFile(pFile), m_pBuffer(std::make_unique<char[]>(kCapacity)) {}

    // False at the end of the file.
    bool Next(CHexfile::RecordLine& oLine, bool& bOverlong)
    {
        bOverlong = false;
        if (m_bSkipping && !SkipRest())
        {
            return false;
        }
        // A line end is searched for within this many characters: the limit, a CR and the LF.
        const size_t nWindow = kMaxLineLength + 2;
        for (;;)
        {
            const size_t nAvail = m_nEnd - m_nPos;
            const char* pStart = m_pBuffer.get() + m_nPos;
            const void* pLf = std::memchr(pStart, '\n', std::min(nAvail, nWindow));
            if (pLf != nullptr)
            {
                size_t nContent = static_cast<size_t>(static_cast<const char*>(pLf) - pStart);
                m_nPos += nContent + 1;
                if (nContent > 0 && pStart[nContent - 1] == '\r')
                {
                    --nContent;
                }
                return Hand(oLine, bOverlong, pStart, nContent, true);
            }
            if (nAvail >= nWindow)
            {
                m_nPos += kMaxLineLength;
                m_bSkipping = true;
                return Hand(oLine, bOverlong, pStart, kMaxLineLength + 1, false);
            }
            if (m_bEof)
            {
                if (nAvail == 0)
                {
                    return false;
                }
                m_nPos = m_nEnd;
                size_t nContent = nAvail;
                if (pStart[nContent - 1] == '\r')
                {
                    --nContent;
                }
                return Hand(oLine, bOverlong, pStart, nContent, false);
            }
            Refill();
        }
    }

    bool Failed() const { return m_bError; }

private:
    static constexpr size_t kCapacity = 1 << 16;

    static bool Hand(CHexfile::RecordLine& oLine, bool& bOverlong, const char* pStart, size_t nContent,
                     bool bLf)
    {
        if (nContent > kMaxLineLength)
        {
            bOverlong = true;
            nContent = kMaxLineLength;
            bLf = false;
        }
        oLine.m_pText = pStart;
        oLine.m_nContent = nContent;
        oLine.m_nLength = nContent + (bLf ? 1 : 0);
        return true;
    }

    // Drops the rest of an overlong line; false when the file ends inside it.
    bool SkipRest()
    {
        for (;;)
        {
            const void* pLf = std::memchr(m_pBuffer.get() + m_nPos, '\n', m_nEnd - m_nPos);
            if (pLf != nullptr)
            {
                m_nPos = static_cast<size_t>(static_cast<const char*>(pLf) - m_pBuffer.get()) + 1;
                m_bSkipping = false;
                return true;
            }
            m_nPos = m_nEnd;
            if (m_bEof)
            {
                return false;
            }
            Refill();
        }
    }

    void Refill()
    {
        const size_t nKeep = m_nEnd - m_nPos;
        std::memmove(m_pBuffer.get(), m_pBuffer.get() + m_nPos, nKeep);
        m_nPos = 0;
        m_nEnd = nKeep;
        const size_t nRead = std::fread(m_pBuffer.get() + m_nEnd, 1, kCapacity - m_nEnd, m_pFile);
        m_nEnd += nRead;
        if (nRead == 0)
        {
            m_bEof = true;
            m_bError = std::ferror(m_pFile) != 0;
        }
    }

    std::FILE* m_pFile;
    std::unique_ptr<char[]> m_pBuffer;
    size_t m_nPos = 0;
    size_t m_nEnd = 0;
    bool m_bEof = false;
    bool m_bError = false;
    bool m_bSkipping = false;
};

void CHexfile::SetLineError(const char* pszPrefix, const RecordLine& oLine)
{
    m_sErrorText = pszPrefix;
    m_sErrorText += oLine.Quoted();
}

int CHexfile::CheckAddressLimit(int nCode)
{
    if (m_ullMaxAddress < k4GiB)
    {
        return HEXFILE_OK;
    }
    m_sErrorText = _("Data addresses above 4 giga byte are not supported. ");
    return nCode;
}

int CHexfile::ParseIntelHexLine(LoadState& oState, const RecordLine& oLine)
{
    const char* p = oLine.m_pText;
    if (oLine.m_nContent > 0 && p[0] == ';')
    {
        return HEXFILE_OK;
    }
    if (oLine.m_nContent == 0 || p[0] != ':' || oLine.m_nLength < 11)
    {
        if (oLine.IsBlank())
        {
            return HEXFILE_OK;
        }
        SetLineError(_("Invalid format in data line: "), oLine);
        return HEXFILE_ERR_FORMAT;
    }
    const uint32_t nCount = oLine.Hex(1, 2);
    const uint32_t nAddress = oLine.Hex(3, 4);
    const uint32_t nType = oLine.Hex(7, 2);
    if (oLine.m_nLength < 2 * nCount + 11)
    {
        SetLineError(_("Invalid format in data line: "), oLine);
        return HEXFILE_ERR_FORMAT;
    }
    const uint32_t nChecksum = oLine.Hex(9 + 2 * nCount, 2);
    uint32_t nSum = nCount + (nAddress >> 8) + (nAddress & 0xFF) + nType;
    switch (nType)
    {
    case 0x00:
    {
        const uint32_t nFirst = oState.nIntelBase + nAddress;
        for (uint32_t i = 0; i < nCount; ++i)
        {
            const uint32_t nByte = oLine.Hex(9 + 2 * i, 2);
            nSum += nByte;
            oState.oMap.SetByte(nFirst + i, static_cast<unsigned char>(nByte));
        }
        break;
    }
    case 0x01:
        break;
    case 0x02:
    case 0x04:
    {
        const uint32_t nValue = oLine.Hex(9, 4);
        oState.nIntelBase = nType == 0x02 ? nValue * 16 : nValue << 16;
        nSum += (nValue >> 8) + (nValue & 0xFF);
        break;
    }
    case 0x05:
        for (uint32_t i = 0; i < 4; ++i)
        {
            nSum += oLine.Hex(9 + 2 * i, 2);
        }
        break;
    default:
        SetLineError(_("Invalid record type in data line: "), oLine);
        return HEXFILE_ERR_RECORD_TYPE;
    }
    if ((256 - nSum % 256) % 256 != nChecksum)
    {
        SetLineError(_("Invalid checksum in data line: "), oLine);
        return HEXFILE_ERR_CHECKSUM;
    }
    return CheckAddressLimit(HEXFILE_ERR_NO_DATA);
}

int CHexfile::ParseSRecordLine(LoadState& oState, const RecordLine& oLine)
{
    const char* p = oLine.m_pText;
    if (oLine.m_nContent == 0 || p[0] != 'S' || oLine.m_nLength < 8)
    {
        if (oLine.IsBlank())
        {
            return HEXFILE_OK;
        }
        SetLineError(_("Invalid format in data line: "), oLine);
        return HEXFILE_ERR_FORMAT;
    }
    const char cType = p[1];
    if (cType < '0' || cType > '9')
    {
        SetLineError(_("Invalid record type in data line: "), oLine);
        return HEXFILE_ERR_RECORD_TYPE;
    }
    switch (cType)
    {
    case '1':
    case '2':
    case '3':
    {
        const uint32_t nAddressBytes = static_cast<uint32_t>(cType - '0') + 1;
        const uint32_t nCount = oLine.Hex(2, 2);
        if (oLine.m_nLength < 2 * nCount + 4)
        {
            SetLineError(_("Invalid format in data line (line length): "), oLine);
            return HEXFILE_ERR_FORMAT;
        }
        const uint32_t nAddress = oLine.Hex(4, static_cast<int>(2 * nAddressBytes));
        const uint32_t nData = nCount >= nAddressBytes + 1 ? nCount - nAddressBytes - 1 : 0;
        const size_t nFirst = 4 + 2 * nAddressBytes;
        for (uint32_t i = 0; i < nData; ++i)
        {
            oState.oMap.SetByte(nAddress + i, static_cast<unsigned char>(oLine.Hex(nFirst + 2 * i, 2)));
        }
        break;
    }
    case '4':
    case '6':
        SetLineError(_("Invalid record type in data line: "), oLine);
        return HEXFILE_ERR_RECORD_TYPE;
    case '5':
        TraceText(TRACE_WARNING, "Not supported S-record format: " + oLine.Text());
        break;
    default:
        TraceText(TRACE_DEBUG, "Ignored S-record format: " + oLine.Text());
        break;
    }
    return CheckAddressLimit(HEXFILE_ERR_CHECKSUM);
}

int CHexfile::ReadLines(LineReader& oReader, int nFormat)
{
    RecordLine oLine{};
    bool bOverlong = false;
    if (!oReader.Next(oLine, bOverlong))
    {
        if (oReader.Failed())
        {
            return HEXFILE_ERR_OPEN;
        }
        TraceText(TRACE_WARNING, "Eingabe " + m_sFileName + " enth\xC3\xA4lt keine Daten.");
        return HEXFILE_ERR_NO_DATA;
    }
    if (nFormat == HEXFORMAT_AUTO)
    {
        const char cFirst = oLine.m_nContent > 0 ? oLine.m_pText[0] : '\0';
        nFormat = cFirst == ':' ? HEXFORMAT_INTEL : cFirst == 'S' ? HEXFORMAT_MOTOROLA : HEXFORMAT_BINARY;
    }
    m_nFormat = nFormat;
    if (nFormat != HEXFORMAT_INTEL && nFormat != HEXFORMAT_MOTOROLA)
    {
        return HEXFILE_OK;
    }
    TraceText(TRACE_INFO, "Datei " + m_sFileName + " wird geladen. ");
    LoadState oState;
    TraceText(TRACE_DEBUG3, "start reading input lines.");
    int nResult = HEXFILE_OK;
    do
    {
        int nCode =
            nFormat == HEXFORMAT_INTEL ? ParseIntelHexLine(oState, oLine) : ParseSRecordLine(oState, oLine);
        // Whatever the record said, the dropped rest of an overlong line is a format fault:
        // loading goes on with the next line.
        if (bOverlong)
        {
            SetLineError(_("Invalid format in data line: "), oLine);
            nCode = HEXFILE_ERR_FORMAT;
        }
        if (nCode != HEXFILE_OK)
        {
            nResult = nCode;
        }
    } while (oReader.Next(oLine, bOverlong));
    if (oReader.Failed())
    {
        // A read fault mid-file leaves the image short: no success for what was read.
        m_sErrorText.clear();
        nResult = HEXFILE_ERR_OPEN;
    }
    TraceText(TRACE_DEBUG3, "reading input lines completed.");
    oState.oMap.ToBlocks(m_oBlocks);
    TraceText(TRACE_DEBUG3, "input lines converted to internal data structure.");
    UpdateAddressRange();
    oState.oMap.Clear();
    TraceText(TRACE_DEBUG3, "internal byte map is destructed.");
    return nResult;
}

int CHexfile::ReadBinary(std::FILE* pFile)
{
    CVelFileInfo oInfo;
    // Sizes stay in 64 bits until they are known to fit a block.
    if (!GetFileInfo(m_sFileName, oInfo) || oInfo.m_nSize > UINT32_MAX || std::fseek(pFile, 0, SEEK_SET) != 0)
    {
        return HEXFILE_ERR_OPEN;
    }
    const uint32_t nSize = static_cast<uint32_t>(oInfo.m_nSize);
    auto pBlock = std::make_unique<CHexBlock>(0, nullptr, nSize);
    // A short read is a failed read, not a block padded with zeros; a file that goes on past its
    // size (a pseudo-file that states 0 bytes, a file that grows meanwhile) is no image either.
    if (std::fread(pBlock->m_pData.get(), 1, nSize, pFile) != nSize || std::fgetc(pFile) != EOF ||
        std::ferror(pFile) != 0)
    {
        return HEXFILE_ERR_OPEN;
    }
    AddBlock(std::move(pBlock));
    return HEXFILE_OK;
}

int CHexfile::LoadFile(const char* pszFileName, int nFormat)
{
    m_sErrorText.clear();
    if (pszFileName == nullptr)
    {
        return HEXFILE_OK;
    }
    m_sFileName = pszFileName;
    FilePtr pFile = OpenRegularFile(pszFileName);
    if (!pFile)
    {
        m_sErrorText = std::string(gnu::autosprintf(_("File <%s> could not be opened."), pszFileName));
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_OPEN;
    }
    int nResult;
    // The file decides how much memory a load takes: when there is not enough, the load fails
    // like an unreadable file, keeping what was read so far.
    try
    {
        {
            LineReader oReader(pFile.get());
            nResult = ReadLines(oReader, nFormat);
        }
        if (nResult == HEXFILE_OK && m_nFormat == HEXFORMAT_BINARY)
        {
            nResult = ReadBinary(pFile.get());
        }
    }
    catch (const std::bad_alloc&)
    {
        UpdateAddressRange();
        TraceText(TRACE_ERROR, "Not enough memory to load " + m_sFileName + ".");
        m_sErrorText.clear();
        nResult = HEXFILE_ERR_OPEN;
    }
    if (nResult != HEXFILE_OK)
    {
        TraceText(TRACE_ERROR, m_sErrorText);
        if (nResult == HEXFILE_ERR_FORMAT || nResult == HEXFILE_ERR_CHECKSUM)
        {
            m_sErrorText = std::string(gnu::autosprintf(_("File <%s>: checksum error.\n\n"), pszFileName)) +
                           m_sErrorText + "\nIgnore error? ";
        }
        else
        {
            m_sErrorText =
                std::string(gnu::autosprintf(_("File <%s>: could not be opened.\n\n"), pszFileName)) +
                m_sErrorText;
        }
    }
    return nResult;
}

// ---------------------------------------------------------------------------------------------
// CHexfile: saving

bool CHexfile::WriteIntelHex(std::FILE* pFile) const
{
    BufferedWriter oOut(pFile);
    uint64_t ullUpper = 0;
    for (const auto& pBlock : m_oBlocks)
    {
        CHexRecordLines oLines(pBlock->m_nSize);
        uint64_t ullOffset = 0;
        uint32_t nCount = 0;
        while (oLines.Next(ullOffset, nCount))
        {
            const uint64_t ullAddress = pBlock->m_ullStart + ullOffset;
            char* p = oOut.Reserve(64);
            if ((ullAddress & ~uint64_t(0xFFFF)) != ullUpper)
            {
                ullUpper = ullAddress & ~uint64_t(0xFFFF);
                const uint32_t nUpper = static_cast<uint32_t>(ullAddress >> 16) & 0xFFFF;
                const uint32_t nSum = 2 + 4 + (nUpper >> 8) + (nUpper & 0xFF);
                std::memcpy(p, ":02000004", 9);
                p = PutHex(p + 9, nUpper, 4);
                p = PutHex(p, (0x100 - (nSum & 0xFF)) & 0xFF, 2);
                *p++ = '\r';
                *p++ = '\n';
            }
            const uint32_t nLow = static_cast<uint32_t>(ullAddress) & 0xFFFF;
            uint32_t nSum = nCount + (nLow >> 8) + (nLow & 0xFF);
            *p++ = ':';
            p = PutHex(p, nCount, 2);
            p = PutHex(p, nLow, 4);
            *p++ = '0';
            *p++ = '0';
            const unsigned char* pData = pBlock->m_pData.get() + ullOffset;
            for (uint32_t i = 0; i < nCount; ++i)
            {
                nSum += pData[i];
                p = PutHex(p, pData[i], 2);
            }
            p = PutHex(p, (0x100 - (nSum & 0xFF)) & 0xFF, 2);
            *p++ = '\r';
            *p++ = '\n';
            oOut.Commit(p);
        }
    }
    oOut.Write(":00000001FF\r\n", 13);
    return oOut.Flush();
}

bool CHexfile::WriteSRecord(std::FILE* pFile) const
{
    BufferedWriter oOut(pFile);
    for (const auto& pBlock : m_oBlocks)
    {
        CHexRecordLines oLines(pBlock->m_nSize);
        uint64_t ullOffset = 0;
        uint32_t nData = 0;
        while (oLines.Next(ullOffset, nData))
        {
            const uint64_t ullAddress = pBlock->m_ullStart + ullOffset;
            const int nType = ullAddress <= 0xFFFF ? 1 : ullAddress <= 0xFFFFFF ? 2 : 3;
            const uint32_t nCount = nData + static_cast<uint32_t>(nType) + 2;
            const uint32_t nLow = static_cast<uint32_t>(ullAddress);
            uint32_t nSum =
                nCount + (nLow >> 24) + ((nLow >> 16) & 0xFF) + ((nLow >> 8) & 0xFF) + (nLow & 0xFF);
            char* p = oOut.Reserve(64);
            *p++ = 'S';
            *p++ = static_cast<char>('0' + nType);
            p = PutHex(p, nCount, 2);
            p = PutHex(p, nLow, 2 * nType + 2);
            const unsigned char* pData = pBlock->m_pData.get() + ullOffset;
            for (uint32_t i = 0; i < nData; ++i)
            {
                nSum += pData[i];
                p = PutHex(p, pData[i], 2);
            }
            p = PutHex(p, 0xFF - (nSum & 0xFF), 2);
            *p++ = '\r';
            *p++ = '\n';
            oOut.Commit(p);
        }
    }
    return oOut.Flush();
}

bool CHexfile::WriteBinary(std::FILE* pFile) const
{
    if (m_oBlocks.empty())
    {
        return true;
    }
    if (m_oBlocks.size() == 1)
    {
        const CHexBlock& oBlock = *m_oBlocks.front();
        return std::fwrite(oBlock.m_pData.get(), 1, oBlock.m_nSize, pFile) == oBlock.m_nSize;
    }
    // The image from address 0 to the highest address, zero-filled between the blocks; it is
    // built and written slice by slice, so that a far address needs no buffer of its size.
    // The end also covers every block's last byte, should the stored maximum lag behind.
    uint64_t ullLast = m_ullMaxAddress;
    for (const auto& pBlock : m_oBlocks)
    {
        if (pBlock->m_nSize > 0)
        {
            ullLast = std::max(ullLast, pBlock->m_ullStart + pBlock->m_nSize - 1);
        }
    }
    constexpr uint64_t kSlice = uint64_t(1) << 20;
    std::vector<unsigned char> oSlice(
        static_cast<size_t>(std::min(kSlice, ullLast + 1 == 0 ? kSlice : ullLast + 1)));
    uint64_t ullFrom = 0;
    for (;;)
    {
        const uint64_t ullTo = std::min(ullLast, ullFrom + (oSlice.size() - 1));
        const size_t nLen = static_cast<size_t>(ullTo - ullFrom + 1);
        std::memset(oSlice.data(), 0, nLen);
        for (const auto& pBlock : m_oBlocks)
        {
            if (pBlock->m_nSize == 0)
            {
                continue;
            }
            const uint64_t ullStart = pBlock->m_ullStart;
            const uint64_t ullBlockLast = ullStart + pBlock->m_nSize - 1;
            if (ullBlockLast < ullFrom || ullStart > ullTo)
            {
                continue;
            }
            const uint64_t ullCopyFrom = std::max(ullStart, ullFrom);
            const uint64_t ullCount = std::min(ullBlockLast, ullTo) - ullCopyFrom + 1;
            std::memcpy(oSlice.data() + (ullCopyFrom - ullFrom),
                        pBlock->m_pData.get() + (ullCopyFrom - ullStart), ullCount);
        }
        if (std::fwrite(oSlice.data(), 1, nLen, pFile) != nLen)
        {
            return false;
        }
        if (ullTo == ullLast)
        {
            return true;
        }
        ullFrom = ullTo + 1;
    }
}

int CHexfile::SaveFile(const char* pszFileName, int nFormat)
{
    m_sErrorText.clear();
    if (pszFileName == nullptr)
    {
        return HEXFILE_OK;
    }
    CSaveTarget oTarget(pszFileName);
    if (oTarget.Get() == nullptr)
    {
        m_sErrorText = std::string(gnu::autosprintf(_("File <%s> could not be opened."), pszFileName));
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_OPEN;
    }
    bool bWritten;
    if (nFormat == HEXFORMAT_INTEL)
    {
        bWritten = WriteIntelHex(oTarget.Get());
    }
    else if (nFormat == HEXFORMAT_MOTOROLA)
    {
        bWritten = WriteSRecord(oTarget.Get());
    }
    else
    {
        bWritten = WriteBinary(oTarget.Get());
    }
    // Data still buffered can fail on its way out: only a clean flush and close count.
    bWritten = oTarget.Commit(bWritten);
    if (!bWritten)
    {
        m_sErrorText =
            std::string(gnu::autosprintf(_("File <%s> could not be saved.\n\n"), pszFileName)) + m_sErrorText;
        TraceText(TRACE_ERROR, m_sErrorText);
        return HEXFILE_ERR_SAVE;
    }
    m_sFileName = pszFileName;
    return HEXFILE_OK;
}
