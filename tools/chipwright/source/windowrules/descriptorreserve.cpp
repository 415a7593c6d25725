#include "descriptorreserve.h"

#include <fcntl.h>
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
