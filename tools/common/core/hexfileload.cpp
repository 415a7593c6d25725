// Loading a hex file: regular files only, format detection from the first line, the text loader
// that feeds every line to its format's parser, and the error texts of a failed load.
#include "hexfile.h"
#include "hexio.h"
#include "hexlinereader.h"

#include "i18n.h"

#include <autosprintf.h>

#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

using hexio::FilePtr;

namespace
{
constexpr uint64_t k4GiB = uint64_t(1) << 32;
// Ends the text of a load that a window's user may choose to go on with.
const char* const kIgnoreQuestion = "\nIgnore error? ";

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
} // namespace

std::string CHexfile::WithoutQuestion(const std::string& sText)
{
    const std::string sQuestion = kIgnoreQuestion;
    if (sText.size() >= sQuestion.size() &&
        sText.compare(sText.size() - sQuestion.size(), sQuestion.size(), sQuestion) == 0)
    {
        return sText.substr(0, sText.size() - sQuestion.size());
    }
    return sText;
}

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
                           m_sErrorText + kIgnoreQuestion;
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
