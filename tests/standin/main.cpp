// standin-adapter: plays a network I2C adapter with emulated EEPROM chips on a TCP port, so that
// the program can be tried without hardware. Ends on SIGINT or SIGTERM.
#include "standinadapter.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <pthread.h>
#include <sstream>
#include <string>

namespace
{

// Written to standard error; the same text follows any rejected argument.
void Usage()
{
    std::cerr
        << "usage: standin-adapter [--port N] [--address A] [--type T] [--chip CHIP]... [--write-cycle MS]\n"
           "                       [--latency MS] [--verbose]\n"
           "  --port N         TCP port (default 4999 + type, 5000 for the I2C adapter; 0 = any free port)\n"
           "  --address A      IPv4 address to listen on (default 127.0.0.1)\n"
           "  --type T         device type: 1 = I2C adapter (default), 7 = analog-input adapter\n"
           "  --chip CHIP      an EEPROM on the bus, CHIP = comma-separated key=value of\n"
           "                   size (bytes, default 256), page (page size, 8), bits (address bits, 8),\n"
           "                   usage (chip-enable usage 0..7, 0), strap (chip address, 0), fill (0xff),\n"
           "                   wrap (where a sequential read wraps: chip, the default, or block, the end\n"
           "                   of the chip-enable block it started in);\n"
           "                   e.g. --chip size=65536,page=128,bits=16  (default: one chip of the defaults)\n"
           "  --write-cycle MS the chip is busy (NACK) for MS after each page write\n"
           "  --latency MS     delay before every reply\n"
           "  --verbose        one line per request on standard output\n";
}

// Base 0 accepts decimal, 0x hex and leading-0 octal, so "010" is 8. The whole text must be used,
// so empty text, trailing characters or an out-of-range value reported through errno all fail.
bool ParseNumber(const std::string& text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str() && *end == '\0';
}

// Applies comma-separated key=value items over the chip defaults. Keys not given keep their
// default, and a repeated key takes its last value. wrap takes a word and every other key a number
// from 0 to 0x7FFFFFFF. An unknown key, a missing '=' or an empty item such as the one in
// "size=8,,page=8" fails the whole spec.
bool ParseChip(const std::string& spec, standin::ChipConfig& chip)
{
    std::istringstream in(spec);
    std::string item;
    while (std::getline(in, item, ','))
    {
        const size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == "wrap")
        {
            const std::string where = item.substr(eq + 1);
            if (where != "chip" && where != "block")
            {
                return false;
            }
            chip.readWrapsInBlock = where == "block";
            continue;
        }
        long long value = 0;
        if (eq == std::string::npos || !ParseNumber(item.substr(eq + 1), value) || value < 0 ||
            value > 0x7FFFFFFF)
        {
            return false;
        }
        const std::string key = item.substr(0, eq);
        if (key == "size")
        {
            chip.size = static_cast<uint32_t>(value);
        }
        else if (key == "page")
        {
            chip.pageSize = static_cast<uint32_t>(value);
        }
        else if (key == "bits")
        {
            chip.addressBits = static_cast<uint32_t>(value);
        }
        else if (key == "usage")
        {
            chip.usage = static_cast<uint32_t>(value);
        }
        else if (key == "strap")
        {
            chip.strap = static_cast<uint32_t>(value);
        }
        else if (key == "fill")
        {
            // Only the low byte is kept, so fill=0x1ff gives 0xff.
            chip.fill = static_cast<uint8_t>(value);
        }
        else
        {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // -1 marks a port not given; an explicit 0 is kept and passed on, which the usage text
    // describes as any free port.
    long long port = -1;
    long long type = 1;
    long long writeCycle = 0;
    long long latency = 0;
    std::string address = "127.0.0.1";
    bool verbose = false;
    std::vector<standin::ChipConfig> chips;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Every option but --verbose and --help takes the next argument as its value, so such an
        // option given last, without a value, is rejected.
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--verbose")
        {
            verbose = true;
        }
        else if (arg == "--help" || arg == "-h")
        {
            Usage();
            return 0;
        }
        else if (!hasValue)
        {
            ok = false;
        }
        else if (arg == "--port")
        {
            ok = ParseNumber(argv[++i], port) && port >= 0 && port <= 65535;
        }
        else if (arg == "--address")
        {
            address = argv[++i];
        }
        else if (arg == "--type")
        {
            ok = ParseNumber(argv[++i], type) && type >= 0 && type <= 127;
        }
        else if (arg == "--write-cycle")
        {
            ok = ParseNumber(argv[++i], writeCycle) && writeCycle >= 0 && writeCycle <= 60000;
        }
        else if (arg == "--latency")
        {
            ok = ParseNumber(argv[++i], latency) && latency >= 0 && latency <= 60000;
        }
        else if (arg == "--chip")
        {
            standin::ChipConfig chip;
            ok = ParseChip(argv[++i], chip);
            chips.push_back(chip);
        }
        else
        {
            ok = false;
        }
        if (!ok)
        {
            std::cerr << "standin-adapter: bad argument near \"" << arg << "\"\n";
            Usage();
            return 2;
        }
    }
    // No --chip at all means one chip with the defaults.
    if (chips.empty())
    {
        chips.push_back(standin::ChipConfig());
    }
    if (port < 0)
    {
        // Type 1 gives 5000 and type 7 gives 5006; type 0 would give 4999, so it gets 5099
        // instead.
        port = type == 0 ? 5099 : 4999 + type;
    }

    // Block the ending signals before any thread starts, so that only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    standin::StandinAdapter adapter(static_cast<int>(type), chips);
    adapter.SetWriteCycleMs(static_cast<int>(writeCycle));
    adapter.SetLatencyMs(static_cast<int>(latency));
    if (verbose)
    {
        // Each line is flushed at once, so a reader on a pipe sees every request as it happens.
        adapter.SetObserver(
            [](const std::string& line)
            {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            });
    }
    // A listen failure exits with 1, while bad arguments exit with 2.
    if (!adapter.Start(static_cast<uint16_t>(port), address))
    {
        std::cerr << "standin-adapter: cannot listen on " << address << ":" << port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    // Prints the port the adapter reports, which shows the one actually chosen when 0 was asked
    // for.
    std::printf("standin-adapter: device type %lld listening on %s:%u with %zu chip(s)\n", type,
                address.c_str(), static_cast<unsigned>(adapter.Port()), chips.size());
    std::fflush(stdout);

    int signal = 0;
    // Waits here until SIGINT or SIGTERM, both blocked before the adapter started.
    sigwait(&signals, &signal);
    adapter.Stop();
    // After Stop, each recorded violation is printed on its own line, then the request count.
    for (const std::string& v : adapter.Violations())
    {
        std::printf("violation: %s\n", v.c_str());
    }
    std::printf("standin-adapter: stopped after %zu requests\n", adapter.GetStats().requests);
    return 0;
}
