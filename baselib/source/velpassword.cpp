/*
 * Stores a password as typed or scrambled, reads one key by key from a terminal without echo, and
 * converts it to and from hex text. Typed and console input pass through Set and so through the
 * scramble choice; stream input stores the decoded bytes as they are.
 */
#include "velpassword.h"

#include <cctype>
#include <cerrno>
#include <termios.h>
#include <unistd.h>

CVelPassword::CVelPassword(int scramble) : m_iScramble(scramble) {}

void CVelPassword::Set(const std::string& text)
{
    m_oValue = m_iScramble ? Scramble(text) : text;
}

std::string CVelPassword::Scramble(const std::string& text)
{
    std::string out(text.size(), '\0');
    if (text.empty())
        return out;
    // Only the low length byte counts. Worked: "ab" has k = 2 and p = 'b' (0x62); 0x61 ^ 0x62 ^
    // 0x02 = 0x01, then 0x62 ^ 0x01 ^ 0x02 = 0x61.
    const unsigned char k = static_cast<unsigned char>(text.size() & 0xFF);
    unsigned char p = static_cast<unsigned char>(text.back());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        p = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ p ^ k);
        out[i] = static_cast<char>(p);
    }
    return out;
}

void CVelPassword::ReadFromConsole()
{
    ReadFromConsole(STDIN_FILENO, STDOUT_FILENO);
}

namespace
{
// Puts a terminal into unbuffered, echo-free key reading and restores it on every way out.
class CRawTerminal
{
public:
    explicit CRawTerminal(int fd) : m_iFd(fd)
    {
        // Not a terminal: nothing is changed, m_bActive stays false and the destructor restores
        // nothing; reading goes on as plain input.
        if (tcgetattr(fd, &m_oSaved) != 0)
            return;
        termios raw = m_oSaved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        // Without CR/LF translation Enter arrives as its own code, 13 or 10, which ends the entry.
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        m_bActive = tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    ~CRawTerminal()
    {
        if (m_bActive)
            tcsetattr(m_iFd, TCSANOW, &m_oSaved);
    }
    CRawTerminal(const CRawTerminal&) = delete;
    CRawTerminal& operator=(const CRawTerminal&) = delete;

private:
    int m_iFd;
    termios m_oSaved{};
    bool m_bActive = false;
};

// One key code, or -1 at the end of the input or on an error.
int ReadKey(int fd)
{
    unsigned char c = 0;
    for (;;)
    {
        ssize_t n = read(fd, &c, 1);
        if (n == 1)
            return c;
        // EINTR is retried; end of input (0 bytes) or any other error gives -1.
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

void WriteAll(int fd, const char* text, std::size_t length)
{
    while (length > 0)
    {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}
} // namespace

void CVelPassword::ReadFromConsole(int inputFd, int outputFd)
{
    std::string entry;
    {
        // The guard ends before the newline below is written, so the terminal is restored first.
        CRawTerminal raw(inputFd);
        for (;;)
        {
            const int key = ReadKey(inputFd);
            if (key < 0 || key == 13 || key == 10)
                break;
            if (key == 0)
            {
                // A function or cursor key: its second code is dropped too.
                if (ReadKey(inputFd) < 0)
                    break;
                continue;
            }
            entry += static_cast<char>(key);
            WriteAll(outputFd, "*", 1);
        }
    }
    WriteAll(outputFd, "\n", 1);
    Set(entry);
}

std::ostream& operator<<(std::ostream& os, const CVelPassword& password)
{
    static const char digits[] = "0123456789abcdef";
    for (char c : password.Get())
    {
        const unsigned char b = static_cast<unsigned char>(c);
        // High nibble first: byte 0x1F gives "1f".
        os << digits[b >> 4] << digits[b & 0x0F];
    }
    os << std::dec;
    return os;
}

namespace
{
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Letters count from 'A' = 10 (65 - 55), so 'f' and 'F' both give 15.
    return std::toupper(static_cast<unsigned char>(c)) - 55;
}
} // namespace

std::istream& operator>>(std::istream& is, CVelPassword& password)
{
    std::string word;
    is >> word;
    std::string bytes;
    // Digits go in pairs and an odd last digit is dropped: "1f0" gives the byte 31.
    for (std::size_t i = 0; i + 1 < word.size(); i += 2)
        bytes += static_cast<char>((DigitValue(word[i]) * 16 + DigitValue(word[i + 1])) & 0xFF);
    // The text carries the stored bytes: no scrambling applies.
    password.m_oValue = bytes;
    return is;
}
