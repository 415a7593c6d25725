// Loading a hex file: regular files only, format detection from the first line, the text loader
// that feeds every line to its format's record reader, and the error texts of a failed load.
#include "hexfile.h"
#include "hexformat.h"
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
} // namespace

namespace hexio
{
// The open does not wait for a pipe's writer; for a regular file the flag changes nothing.
FilePtr OpenRegularFile(const char* pszFileName)
{
    CFd oFile(open(pszFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat oStat;
    if (oFile.Get() < 0 || fstat(oFile.Get(), &oStat) != 0 || !S_ISREG(oStat.st_mode))
    {
        return FilePtr();
    }
    FilePtr pFile(fdopen(oFile.Get(), "rb"));
    if (pFile)
    {
        oFile.Release(); // the stream owns it now
    }
    return pFile;
}
} // namespace hexio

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

std::string CHexfile::NotOpenedText(const char* pszFileName, const std::string& sReason)
{
    return std::string(gnu::autosprintf(_("File <%s>: could not be opened.\n\n"), pszFileName)) + sReason;
}

int CHexfile::ReadLines(hexformat::CLineReader& oReader, int nFormat, uint64_t ullLimit)
{
    hexformat::CRecordLine oLine{};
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
        nFormat = hexformat::DetectFormat(oLine.m_nContent > 0 ? oLine.m_pText[0] : '\0').nFormat;
    }
    m_nFormat = nFormat;
    // Formats that are not read line by line are read whole by the caller.
    const hexformat::CFormat* pFormat = hexformat::FindFormat(nFormat);
    if (pFormat == nullptr || pFormat->pRecordReader == nullptr)
    {
        return HEXFILE_OK;
    }
    TraceText(TRACE_INFO, "Datei " + m_sFileName + " wird geladen. ");
    hexformat::CTextLoad oLoad(m_sErrorText, m_ullMaxAddress >= k4GiB, ullLimit,
                               [this](int nLevel, const std::string& sText) { TraceText(nLevel, sText); });
    TraceText(TRACE_DEBUG3, "start reading input lines.");
    int nResult = HEXFILE_OK;
    bool bStopped = false;
    do
    {
        int nCode = pFormat->pRecordReader->ReadLine(oLoad, oLine);
        // Whatever the record said, the dropped rest of an overlong line is a format fault:
        // loading goes on with the next line.
        if (bOverlong)
        {
            nCode = oLoad.Fail(HEXFILE_ERR_FORMAT, _("Invalid format in data line: "), oLine);
        }
        if (nCode != HEXFILE_OK)
        {
            nResult = nCode;
        }
        // The rest of the file cannot make the data fit again: it is not read. A line that failed
        // so far (this one included) is what is reported, as without a limit: a damaged address
        // digit or address record is what put the data there, and the file is damaged, not
        // too large.
        if (oLoad.BeyondLimit())
        {
            if (nResult == HEXFILE_OK)
            {
                nResult = HEXFILE_ERR_BEYOND_LIMIT;
            }
            bStopped = true;
            break;
        }
    } while (oReader.Next(oLine, bOverlong));
    if (oReader.Failed() && !bStopped)
    {
        // A read fault mid-file leaves the image short: no success for what was read.
        m_sErrorText.clear();
        nResult = HEXFILE_ERR_OPEN;
    }
    TraceText(TRACE_DEBUG3, "reading input lines completed.");
    oLoad.ToBlocks(m_oBlocks);
    TraceText(TRACE_DEBUG3, "input lines converted to internal data structure.");
    UpdateAddressRange();
    TraceText(TRACE_DEBUG3, "internal byte map is destructed.");
    return nResult;
}

int CHexfile::LoadFile(const char* pszFileName, int nFormat, uint64_t ullLimit)
{
    m_sErrorText.clear();
    if (pszFileName == nullptr)
    {
        return HEXFILE_OK;
    }
    m_sFileName = pszFileName;
    FilePtr pFile = hexio::OpenRegularFile(pszFileName);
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
            hexformat::CLineReader oReader(pFile.get());
            nResult = ReadLines(oReader, nFormat, ullLimit);
        }
        const hexformat::CFormat* pFormat = hexformat::FindFormat(m_nFormat);
        if (nResult == HEXFILE_OK && pFormat != nullptr && pFormat->pFileReader != nullptr)
        {
            nResult = pFormat->pFileReader->ReadFile(*this, pFile.get(), ullLimit);
        }
    }
    catch (const std::bad_alloc&)
    {
        UpdateAddressRange();
        TraceText(TRACE_ERROR, "Not enough memory to load " + m_sFileName + ".");
        m_sErrorText.clear();
        nResult = HEXFILE_ERR_OPEN;
    }
    if (nResult == HEXFILE_ERR_BEYOND_LIMIT)
    {
        m_sErrorText.clear();
        TraceText(TRACE_ERROR, "Data of " + m_sFileName + " reach beyond " + std::to_string(ullLimit) +
                                   " bytes; loading stopped.");
    }
    else if (nResult != HEXFILE_OK)
    {
        TraceText(TRACE_ERROR, m_sErrorText);
        if (nResult == HEXFILE_ERR_FORMAT || nResult == HEXFILE_ERR_CHECKSUM)
        {
            m_sErrorText = std::string(gnu::autosprintf(_("File <%s>: checksum error.\n\n"), pszFileName)) +
                           m_sErrorText + kIgnoreQuestion;
        }
        else
        {
            m_sErrorText = NotOpenedText(pszFileName, m_sErrorText);
        }
    }
    return nResult;
}
