#include "descriptorreserve.h"

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <unistd.h>

CDescriptorReserve::~CDescriptorReserve()
{
    Release(Held());
}

bool CDescriptorReserve::Hold(int count)
{
    std::vector<int> taken;
    for (int i = 0; i < count; ++i)
    {
        const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            for (const int t : taken)
                close(t);
            return false;
        }
        taken.push_back(fd);
    }
    m_oHeld.insert(m_oHeld.end(), taken.begin(), taken.end());
    return true;
}

void CDescriptorReserve::Release(int count)
{
    for (; count > 0 && !m_oHeld.empty(); --count)
    {
        close(m_oHeld.back());
        m_oHeld.pop_back();
    }
}

int CDescriptorReserve::RunWithHeld(int count, const std::function<int()>& step)
{
    count = std::max(0, std::min(count, Held()));
    bool ran = false;
    int result = 0;
    // What step threw on its own thread, thrown again here, where the caller expects it: out of
    // the thread function it would end the process.
    std::exception_ptr thrown;
    try
    {
        // A descriptor given back to the process's own table would be free for every thread: a
        // monitor's accept that retries while the process has none takes it before step opens
        // its file. In a table of its own the numbers are free for this thread alone, and the
        // process's table goes on holding them until step is done.
        std::thread worker(
            [&]
            {
                if (unshare(CLONE_FILES) != 0)
                    return;
                for (size_t i = m_oHeld.size() - static_cast<size_t>(count); i < m_oHeld.size(); ++i)
                    close(m_oHeld[i]);
                ran = true;
                try
                {
                    result = step();
                }
                catch (...)
                {
                    thrown = std::current_exception();
                }
            });
        worker.join();
    }
    catch (const std::system_error&)
    {
        // No thread to be had: step runs on this one once the descriptors are given back.
    }
    Release(count);
    if (thrown)
        std::rethrow_exception(thrown);
    return ran ? result : step();
}
