// A password held either as typed or in the library's keyless scrambled form; two passwords are
// equal when their stored bytes are. The text form is the stored bytes in hex.
#pragma once

#include <istream>
#include <ostream>
#include <string>

class CVelPassword
{
public:
    // scramble non-zero: values are stored scrambled.
    explicit CVelPassword(int scramble);

    void Set(const std::string& text);
    const std::string& Get() const { return m_oValue; }
    bool operator==(const CVelPassword& other) const { return m_oValue == other.m_oValue; }
    bool operator!=(const CVelPassword& other) const { return !(*this == other); }

    // Each byte XOR the previous output byte (the last input byte for the first) XOR the low byte
    // of the length.
    static std::string Scramble(const std::string& text);

    // Reads a password typed at the terminal without echo, showing "*" per key, until Enter (CR or
    // LF) or the end of the input; a key code 0 and the code after it are dropped. Then Set.
    void ReadFromConsole();
    void ReadFromConsole(int inputFd, int outputFd);

private:
    friend std::istream& operator>>(std::istream& is, CVelPassword& password);

    std::string m_oValue;
    int m_iScramble;
};

std::ostream& operator<<(std::ostream& os, const CVelPassword& password);
std::istream& operator>>(std::istream& is, CVelPassword& password);
