/*
 * Whole-file byte reads and writes, the running executable's path from /proc/self/exe, and byte
 * strings built from lists of values.
 */
#include "testfiles.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

namespace testsupport
{

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so an unreadable file reads as empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // flush returns the stream, whose state also reflects a failed open or a short write.
    return static_cast<bool>(out.flush());
}

std::string SelfPath()
{
    char path[4096];
    // readlink writes no terminator, so n bounds the string; a failure (-1) gives an empty path.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string ExecutableDirectory()
{
    const std::string self = SelfPath();
    const size_t slash = self.rfind('/');
    // The slash is kept: for /usr/bin/t the folder is /usr/bin/.
    return slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
}

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

} // namespace testsupport
