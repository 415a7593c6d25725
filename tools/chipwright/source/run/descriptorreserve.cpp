#include "descriptorreserve.h"

#include "velfile.h"

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

CDescriptorReserve::~CDescriptorReserve()
{
    Release(Held());
    if (m_iSocket >= 0)
        close(m_iSocket);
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

bool CDescriptorReserve::RunOnOwnTable(const std::vector<int>& free, const std::function<int()>& step,
                                       int& result, std::exception_ptr& thrown)
{
    bool ran = false;
    try
    {
        // A descriptor given back to the process's own table would be free for every thread: a
        // monitor's accept that retries while the process has none takes it before step opens
        // its file. In a table of its own the numbers are free for this thread alone, and the
        // process's table goes on holding them until step is done.
        std::thread worker(
            [&]
            {
                if (!UnshareDescriptorTable())
                    return;
                for (const int fd : free)
                    close(fd);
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
        // No thread to be had.
    }
    catch (const std::bad_alloc&)
    {
        // Not even the memory for the thread's start.
    }
    return ran;
}

int CDescriptorReserve::RunWithHeld(int count, const std::function<int()>& step)
{
    count = std::max(0, std::min(count, Held()));
    int result = 0;
    std::exception_ptr thrown;
    const bool ran =
        RunOnOwnTable(std::vector<int>(m_oHeld.end() - count, m_oHeld.end()), step, result, thrown);
    Release(count);
    if (thrown)
        std::rethrow_exception(thrown);
    // Without a thread of its own, step runs on this one once the descriptors are given back.
    return ran ? result : step();
}

bool CDescriptorReserve::HoldSocket()
{
    if (m_iSocket < 0)
        m_iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return m_iSocket >= 0;
}

int CDescriptorReserve::TakeSocket()
{
    const int socket = m_iSocket;
    m_iSocket = -1;
    return socket;
}

int CDescriptorReserve::RunInPlaceOfSocket(const std::function<int()>& step)
{
    if (m_iSocket < 0)
        return step();
    int result = 0;
    std::exception_ptr thrown;
    const bool ran = RunOnOwnTable({m_iSocket}, step, result, thrown);
    if (thrown)
        std::rethrow_exception(thrown);
    if (ran)
        return result;
    close(m_iSocket);
    m_iSocket = -1;
    result = step();
    HoldSocket();
    return result;
}
