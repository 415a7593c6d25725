#include "fxcompat.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace FX;

FXDEFMAP(FXMessageChannel)
FXMessageChannelMap[] = {
    FXMAPFUNC(SEL_IO_READ, FXMessageChannel::ID_IO_READ, FXMessageChannel::onMessage),
};

FXIMPLEMENT(FXMessageChannel, FXObject, FXMessageChannelMap, ARRAYNUMBER(FXMessageChannelMap))

FXMessageChannel::FXMessageChannel() = default;

FXMessageChannel::FXMessageChannel(FXApp* app) : m_pApp(app)
{
    if (pipe2(m_aPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        m_aPipe[0] = m_aPipe[1] = -1;
        return;
    }
    if (m_pApp == nullptr || !m_pApp->addInput(m_aPipe[0], INPUT_READ, this, ID_IO_READ))
    {
        close(m_aPipe[0]);
        close(m_aPipe[1]);
        m_aPipe[0] = m_aPipe[1] = -1;
    }
}

FXMessageChannel::~FXMessageChannel()
{
    if (m_pDispatchAlive != nullptr)
        *m_pDispatchAlive = false;
    if (m_aPipe[0] >= 0)
    {
        m_pApp->removeInput(m_aPipe[0], INPUT_READ);
        close(m_aPipe[0]);
        close(m_aPipe[1]);
    }
}

bool FXMessageChannel::message(FXObject* target, FXSelector selector, const void* data, FXint size)
{
    if (m_aPipe[1] < 0)
        return false;
    Notice notice{target, selector, {}, data != nullptr && size > 0};
    if (notice.hasPayload)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        notice.payload.assign(bytes, bytes + size);
    }
    std::lock_guard<std::mutex> lock(m_oMutex);
    m_oQueue.push_back(std::move(notice));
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
        Notice notice;
        {
            std::lock_guard<std::mutex> lock(m_oMutex);
            if (m_oQueue.empty())
                break;
            notice = std::move(m_oQueue.front());
            m_oQueue.pop_front();
            if (!m_oQueue.empty())
                WakeLocked();
        }
        if (notice.target != nullptr)
            notice.target->handle(this, notice.selector, notice.hasPayload ? notice.payload.data() : nullptr);
        if (!alive)
        {
            if (outerAlive != nullptr)
                *outerAlive = false;
            return 1;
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
