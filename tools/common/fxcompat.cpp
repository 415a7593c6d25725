#include "fxcompat.h"

#include "veltrace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/select.h>
#include <unistd.h>

using namespace FX;

FXDEFMAP(FXMessageChannel)
FXMessageChannelMap[] = {
    FXMAPFUNC(SEL_IO_READ, FXMessageChannel::ID_IO_READ, FXMessageChannel::onMessage),
};

FXIMPLEMENT(FXMessageChannel, FXObject, FXMessageChannelMap, ARRAYNUMBER(FXMessageChannelMap))

namespace
{

// Low descriptor numbers held from the program's start for the read ends of message channels.
// The toolkit's event loop watches its inputs with select(), which sees only numbers below
// FD_SETSIZE (1024); a process that holds more descriptors than that would otherwise create
// its channels beyond it, and their notices would never arrive. A channel moves its read end
// onto a held number only when the pipe came out too high; a few channels exist at a time.
class CLowDescriptorReserve
{
public:
    static constexpr int kHeld = 8;

    CLowDescriptorReserve()
    {
        for (int i = 0; i < kHeld; ++i)
        {
            const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (placeholder < 0)
                break;
            if (placeholder >= FD_SETSIZE)
            {
                close(placeholder);
                break;
            }
            m_oFree.push_back(placeholder);
        }
    }

    // Moves fd onto a held number and returns that number; -1 when none is left (fd is then
    // left as it was).
    int Take(int fd)
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        if (m_oFree.empty())
            return -1;
        const int low = m_oFree.back();
        if (dup3(fd, low, O_CLOEXEC) < 0)
            return -1;
        m_oFree.pop_back();
        close(fd);
        return low;
    }

    // Takes a held number back: a placeholder replaces what it held, so the number stays taken.
    void Give(int low)
    {
        const int placeholder = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (placeholder < 0 || dup3(placeholder, low, O_CLOEXEC) < 0)
        {
            // The number is lost to the reserve; the channel's descriptor goes as usual.
            if (placeholder >= 0)
                close(placeholder);
            close(low);
            return;
        }
        close(placeholder);
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_oFree.push_back(low);
    }

private:
    std::mutex m_oMutex;
    std::vector<int> m_oFree;
};

CLowDescriptorReserve& LowDescriptors()
{
    // Never destroyed: channels may outlive static destruction order.
    static CLowDescriptorReserve* s_pReserve = new CLowDescriptorReserve();
    return *s_pReserve;
}

// Taken while the process starts, before it has opened anything much.
const bool s_bLowDescriptorsHeld = (LowDescriptors(), true);

} // namespace

FXMessageChannel::FXMessageChannel() = default;

FXMessageChannel::FXMessageChannel(FXApp* app) : m_pApp(app)
{
    (void)s_bLowDescriptorsHeld;
    if (pipe2(m_aPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        const int error = errno;
        // Traced, not told: the window that needs the channel says in the run's language what
        // then cannot happen, and a batch run's standard error gets that one line. Traced once:
        // a run that lacks descriptors fails to create each of its channels, and the reason is
        // the same for all of them.
        static std::atomic<bool> s_bSaid{false};
        if (!s_bSaid.exchange(true))
            VEL_TRACE(g_oGlobalTrace, TRACE_ERROR,
                      "A message channel could not be created: " << std::strerror(error));
        m_aPipe[0] = m_aPipe[1] = -1;
        return;
    }
    if (m_aPipe[0] >= FD_SETSIZE)
    {
        // The event loop could not watch it: move it low, or give up cleanly.
        const int low = LowDescriptors().Take(m_aPipe[0]);
        if (low < 0)
        {
            std::fprintf(stderr,
                         "No descriptor below %d is free for a message channel: its notices cannot be "
                         "delivered.\n",
                         FD_SETSIZE);
            close(m_aPipe[0]);
            close(m_aPipe[1]);
            m_aPipe[0] = m_aPipe[1] = -1;
            return;
        }
        m_aPipe[0] = low;
        m_bReadEndHeldLow = true;
    }
    if (m_pApp == nullptr || !m_pApp->addInput(m_aPipe[0], INPUT_READ, this, ID_IO_READ))
        ClosePipe();
}

FXMessageChannel::~FXMessageChannel()
{
    if (m_pDispatchAlive != nullptr)
        *m_pDispatchAlive = false;
    if (m_aPipe[0] >= 0)
    {
        m_pApp->removeInput(m_aPipe[0], INPUT_READ);
        ClosePipe();
    }
}

void FXMessageChannel::ClosePipe()
{
    if (m_bReadEndHeldLow)
        LowDescriptors().Give(m_aPipe[0]);
    else
        close(m_aPipe[0]);
    close(m_aPipe[1]);
    m_aPipe[0] = m_aPipe[1] = -1;
    m_bReadEndHeldLow = false;
}

bool FXMessageChannel::message(FXObject* target, FXSelector selector, const void* data, FXint size)
{
    return Post(target, selector, data, size, false);
}

bool FXMessageChannel::messageReserved(FXObject* target, FXSelector selector, const void* data, FXint size)
{
    return Post(target, selector, data, size, true);
}

bool FXMessageChannel::reserve()
{
    std::lock_guard<std::mutex> lock(m_oMutex);
    if (!m_oReserve.empty())
        return true;
    try
    {
        m_oReserve.emplace_back();
        m_oReserve.back().reserved = true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    return true;
}

bool FXMessageChannel::Post(FXObject* target, FXSelector selector, const void* data, FXint size,
                            bool useReserve)
{
    if (m_aPipe[1] < 0)
        return false;
    if (data == nullptr || size < 0)
        size = 0;
    // The notice is made apart from the queue and moved into it under the lock.
    std::list<Notice> made;
    try
    {
        made.emplace_back();
        if (size > kInlinePayload)
        {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            made.back().payload.assign(bytes, bytes + size);
        }
    }
    catch (const std::bad_alloc&)
    {
        made.clear();
        if (!useReserve || size > kInlinePayload)
            return false;
        std::lock_guard<std::mutex> lock(m_oMutex);
        if (m_oReserve.empty())
            return false;
        made.splice(made.end(), m_oReserve, m_oReserve.begin());
    }
    Notice& notice = made.back();
    notice.target = target;
    notice.selector = selector;
    notice.size = size;
    if (size > 0 && size <= kInlinePayload)
        std::memcpy(notice.inlineBytes, data, static_cast<size_t>(size));
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oQueue.splice(m_oQueue.end(), made);
    WakeLocked();
    return true;
}

void FXMessageChannel::WakeLocked()
{
    if (m_bWakePending)
        return;
    // One byte stands for the whole queue: the reader keeps taking notices until the
    // queue is empty. A full pipe (EAGAIN) means a wake-up is already waiting.
    const char byte = 0;
    ssize_t written;
    do
        written = write(m_aPipe[1], &byte, 1);
    while (written < 0 && errno == EINTR);
    m_bWakePending = true;
}

long FXMessageChannel::onMessage(FXObject*, FXSelector, void*)
{
    char buffer[64];
    for (;;)
    {
        const ssize_t got = read(m_aPipe[0], buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR))
            continue;
        break;
    }
    {
        std::lock_guard<std::mutex> lock(m_oMutex);
        m_bWakePending = false;
    }
    // Notices are taken one at a time from the shared queue: a handler that runs a
    // modal loop (a message box after a finished job) lets that loop go on delivering
    // the later notices, still in posting order.
    bool alive = true;
    bool* outerAlive = m_pDispatchAlive;
    m_pDispatchAlive = &alive;
    for (;;)
    {
        // Taken out of the queue without memory of its own: a notice from the reserve is
        // delivered however short memory is.
        std::list<Notice> taken;
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (m_oQueue.empty())
                break;
            taken.splice(taken.end(), m_oQueue, m_oQueue.begin());
            if (!m_oQueue.empty())
                WakeLocked();
        }
        Notice& notice = taken.front();
        if (notice.target != nullptr)
            notice.target->handle(this, notice.selector, const_cast<void*>(notice.Data()));
        if (!alive)
        {
            if (outerAlive != nullptr)
                *outerAlive = false;
            return 1;
        }
        if (notice.reserved)
        {
            // The room goes back to the reserve for the next notice that must arrive.
            notice.payload.clear();
            std::lock_guard<std::mutex> lock(m_oMutex);
            m_oReserve.splice(m_oReserve.end(), taken);
        }
    }
    m_pDispatchAlive = outerAlive;
    return 1;
}

FXMenuSeparator* NewMenuSeparator(FXComposite* parent, FXObject* target, FXSelector selector)
{
    auto* separator = new FXMenuSeparator(parent);
    separator->setTarget(target);
    separator->setSelector(selector);
    return separator;
}

void AddTimeoutMs(FXApp* app, FXObject* target, FXSelector selector, unsigned int ms, void* ptr)
{
    app->addTimeout(target, selector, ms, ptr);
}

void ClampSliderRange(std::uint32_t low, std::uint32_t high, FXint& outLow, FXint& outHigh)
{
    const std::uint32_t top = 0x7FFFFFFF;
    if (low > top)
        low = top;
    if (high > top)
        high = top;
    if (low > high)
        low = high;
    outLow = static_cast<FXint>(low);
    outHigh = static_cast<FXint>(high);
}

std::string FoxVersionText()
{
    return std::to_string(fxversion[0]) + "." + std::to_string(fxversion[1]) + "." +
           std::to_string(fxversion[2]);
}
