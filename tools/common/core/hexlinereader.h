// The text loader's view of a file: a line reader that hands out lines up to the length limit,
// a record's view of one line with the lenient hex field decoding the record rules use, and what
// the record readers of one load share.
#pragma once

#include "hexbytemap.h"
#include "hexfile.h"
#include "i18n.h"
#include "velstring.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace hexio
{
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
inline constexpr HexDigitTable kHexDigits;
} // namespace hexio

namespace hexformat
{

// A record's view of one line: its characters without the line end, and its length as the
// record rules count it (one more for the NUL that a line end leaves behind).
class CRecordLine
{
public:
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
                nDigit = hexio::kHexDigits.m_anValue[static_cast<unsigned char>(m_pText[nAt])];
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

// Reads a file line by line in large pieces. A line is handed out without its line end (LF,
// CR LF or a CR alone); of a line longer than the limit the first kMaxLineLength characters are
// handed out and the rest is dropped.
class CLineReader
{
public:
    static constexpr size_t kMaxLineLength = CHexfile::kMaxLineLength;

    explicit CLineReader(std::FILE* pFile) : m_pFile(pFile), m_pBuffer(std::make_unique<char[]>(kCapacity)) {}

    // False at the end of the file.
    bool Next(CRecordLine& oLine, bool& bOverlong)
    {
        bOverlong = false;
        if (m_bSkipping && !SkipRest())
        {
            return false;
        }
        DropLfAfterCr();
        // A line end is searched for within this many characters: the limit and the end.
        const size_t nWindow = kMaxLineLength + 1;
        for (;;)
        {
            const size_t nAvail = m_nEnd - m_nPos;
            const char* pStart = m_pBuffer.get() + m_nPos;
            size_t nContent = 0;
            if (FindLineEnd(pStart, std::min(nAvail, nWindow), nContent))
            {
                m_nPos += nContent + 1;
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
                return Hand(oLine, bOverlong, pStart, nAvail, false);
            }
            Refill();
        }
    }

    bool Failed() const { return m_bError; }

private:
    static constexpr size_t kCapacity = 1 << 16;

    static bool Hand(CRecordLine& oLine, bool& bOverlong, const char* pStart, size_t nContent, bool bLf)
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

    // Finds the first line end within nScan characters: its place, which is the length of the
    // line's content. A CR remembers to drop an LF that follows it, also one that is yet to be
    // read, so that CR LF ends one line.
    bool FindLineEnd(const char* pStart, size_t nScan, size_t& nContent)
    {
        const void* pLf = std::memchr(pStart, '\n', nScan);
        const size_t nLf =
            pLf != nullptr ? static_cast<size_t>(static_cast<const char*>(pLf) - pStart) : nScan;
        const void* pCr = std::memchr(pStart, '\r', nLf);
        if (pCr != nullptr)
        {
            nContent = static_cast<size_t>(static_cast<const char*>(pCr) - pStart);
            m_bAfterCr = true;
            return true;
        }
        nContent = nLf;
        return pLf != nullptr;
    }

    void DropLfAfterCr()
    {
        if (!m_bAfterCr)
        {
            return;
        }
        if (m_nPos == m_nEnd && !m_bEof)
        {
            Refill();
        }
        if (m_nPos < m_nEnd && m_pBuffer[m_nPos] == '\n')
        {
            ++m_nPos;
        }
        m_bAfterCr = false;
    }

    // Drops the rest of an overlong line; false when the file ends inside it.
    bool SkipRest()
    {
        for (;;)
        {
            size_t nContent = 0;
            if (FindLineEnd(m_pBuffer.get() + m_nPos, m_nEnd - m_nPos, nContent))
            {
                m_nPos += nContent + 1;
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
    bool m_bAfterCr = false;
};

// What the record readers of one text load share: the byte map the bytes go into (a bounded one
// when the load has a limit), the Intel address base, the image's error text (the text of the
// last failed line) and its trace.
class CTextLoad
{
public:
    using TraceFunction = std::function<void(int nLevel, const std::string& sText)>;

    // ullLimit: the addresses below it may be filled; from 4 GiB on, every 32-bit address may.
    CTextLoad(std::string& sErrorText, bool bImageAbove4GiB, uint64_t ullLimit, TraceFunction fnTrace)
        : m_sErrorText(sErrorText), m_bImageAbove4GiB(bImageAbove4GiB), m_fnTrace(std::move(fnTrace))
    {
        if (ullLimit <= UINT32_MAX)
        {
            m_pBounded = std::make_unique<CHexBoundedByteMap>(static_cast<uint32_t>(ullLimit));
        }
    }

    // The nCount bytes of one record from nAddress on, fnByte(i) giving the i-th; addresses wrap
    // round at 4 GiB. The map is chosen once for the record, not for each byte.
    template <typename ByteFunction>
    void SetBytes(uint32_t nAddress, uint32_t nCount, ByteFunction fnByte)
    {
        if (m_pBounded == nullptr)
        {
            for (uint32_t i = 0; i < nCount; ++i)
            {
                m_oMap.SetByte(nAddress + i, fnByte(i));
            }
            return;
        }
        for (uint32_t i = 0; i < nCount; ++i)
        {
            if (!m_pBounded->SetByte(nAddress + i, fnByte(i)))
            {
                m_bBeyondLimit = true;
            }
        }
    }
    // Whether a byte lay at or beyond the limit (and was dropped).
    bool BeyondLimit() const { return m_bBeyondLimit; }
    // The bytes as the image's blocks; the map is emptied.
    void ToBlocks(CHexBlockList& oBlocks)
    {
        if (m_pBounded == nullptr)
        {
            m_oMap.ToBlocks(oBlocks);
            m_oMap.Clear();
        }
        else
        {
            m_pBounded->ToBlocks(oBlocks);
            m_pBounded->Clear();
        }
    }
    uint32_t& IntelBase() { return m_nIntelBase; }

    // A failed line: the error text becomes the prefix and the line as quoted; returns nCode.
    int Fail(int nCode, const char* pszPrefix, const CRecordLine& oLine)
    {
        m_sErrorText = pszPrefix;
        m_sErrorText += oLine.Quoted();
        return nCode;
    }
    // After an accepted record: nCode with its text when the image already reaches 4 GiB (only
    // an image that held such data before the load can), else HEXFILE_OK.
    int CheckAddressLimit(int nCode)
    {
        if (!m_bImageAbove4GiB)
        {
            return HEXFILE_OK;
        }
        m_sErrorText = _("Data addresses above 4 giga byte are not supported. ");
        return nCode;
    }
    void Trace(int nLevel, const std::string& sText) const { m_fnTrace(nLevel, sText); }

private:
    CHexByteMap m_oMap;
    std::unique_ptr<CHexBoundedByteMap> m_pBounded;
    bool m_bBeyondLimit = false;
    uint32_t m_nIntelBase = 0;
    std::string& m_sErrorText;
    bool m_bImageAbove4GiB;
    TraceFunction m_fnTrace;
};

} // namespace hexformat
