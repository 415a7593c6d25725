// Small pieces that the hex file readers, writers and the dump share: an owning descriptor and
// FILE pointer, upper-case hex digits and a writer that collects output in large pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace hexio
{

// An open file descriptor, closed with the object.
class CFd
{
public:
    explicit CFd(int nFd = -1) : m_nFd(nFd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    CFd(CFd&& oOther) noexcept : m_nFd(oOther.Release()) {}
    CFd& operator=(CFd&& oOther) noexcept
    {
        if (this != &oOther)
        {
            Close();
            m_nFd = oOther.Release();
        }
        return *this;
    }
    ~CFd() { Close(); }

    int Get() const { return m_nFd; }
    int Release()
    {
        const int nFd = m_nFd;
        m_nFd = -1;
        return nFd;
    }

private:
    void Close()
    {
        if (m_nFd >= 0)
        {
            close(m_nFd);
        }
    }

    int m_nFd;
};

// An open stream, closed with the pointer.
struct FileCloser
{
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file to load, regular files only (a device or a pipe may never end or never answer);
// null for anything else or a file that cannot be opened.
FilePtr OpenRegularFile(const char* pszFileName);

// Writes the nDigits low hex digits of nValue, upper case.
inline char* PutHex(char* p, uint64_t nValue, int nDigits)
{
    for (int i = nDigits - 1; i >= 0; --i)
    {
        p[i] = "0123456789ABCDEF"[nValue & 0xF];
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

} // namespace hexio
