// Figures of this process from /proc/self/status, for tests and benchmarks that bound memory.
// Free of GoogleTest, so that benchmarks can use it too.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace testsupport
{

// A value in kB from /proc/self/status ("VmRSS", "VmHWM", "VmSize"); -1 when it is missing.
inline long ProcessStatusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(key);
    while (std::getline(in, line))
    {
        if (line.compare(0, length, key) == 0 && line.size() > length && line[length] == ':')
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

// Sets the peak resident set ("VmHWM") back to the current one, so that it measures from here.
inline bool ResetPeakResidentSet()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out.flush());
}

} // namespace testsupport
