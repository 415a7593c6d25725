// Pieces of the toolkit's newer series that the installed FOX 1.6 lacks or names
// differently: the cross-thread message channel, and small helpers for menu
// separators, timers, slider ranges and the linked toolkit version.
#pragma once

#include <fx.h>

#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

// Lets worker threads post notices to GUI objects. A notice is queued under a short
// lock and the GUI thread is woken through a self-pipe registered with the event
// loop; the GUI thread then delivers every queued notice in posting order, as a
// handle(channel, selector, payload) call. Posting never blocks on the GUI thread and
// never drops a notice (the queue is unbounded). Construct and destroy on the GUI
// thread; stop the posting threads before destroying the channel. The descriptor the event
// loop watches always lies below 1024, however many others the process holds (a few low
// numbers are held for that from the program's start).
class FXMessageChannel : public FX::FXObject
{
    FXDECLARE(FXMessageChannel)
public:
    enum
    {
        ID_IO_READ = 1,
        ID_LAST
    };

    explicit FXMessageChannel(FX::FXApp* app);
    ~FXMessageChannel() override;

    // Queues a notice for target; data/size are copied (size 0: the handler gets a null
    // pointer). Returns false when the channel could not be set up, or when no memory was left
    // for the notice (it is then not queued).
    bool message(FX::FXObject* target, FX::FXSelector selector, const void* data = nullptr,
                 FX::FXint size = 0);
    // As message, for the notice that must arrive whatever the memory (a job's end): where no
    // memory is left for it, it takes the room set aside by reserve(), which its delivery gives
    // back. A payload of at most kInlinePayload bytes needs no memory of its own.
    bool messageReserved(FX::FXObject* target, FX::FXSelector selector, const void* data = nullptr,
                         FX::FXint size = 0);
    // Sets room aside for one notice for messageReserved; false when no memory was left for it.
    bool reserve();
    static constexpr FX::FXint kInlinePayload = 16;

    FX::FXApp* getApp() const { return m_pApp; }

    // False when the channel could not be set up (no descriptors left, say): nothing posted to
    // it would ever arrive, so a poster must not be started. The reason is on standard error.
    bool isOpen() const { return m_aPipe[1] >= 0; }

    long onMessage(FX::FXObject*, FX::FXSelector, void*);

protected:
    FXMessageChannel();

private:
    struct Notice
    {
        FX::FXObject* target = nullptr;
        FX::FXSelector selector = 0;
        // A small payload lies in the notice itself, a larger one in payload.
        std::uint8_t inlineBytes[kInlinePayload] = {};
        std::vector<std::uint8_t> payload;
        FX::FXint size = 0;
        // Taken from the reserve: its delivery puts it back.
        bool reserved = false;
        const void* Data() const
        {
            return size <= 0 ? nullptr : size <= kInlinePayload ? inlineBytes : payload.data();
        }
    };

    bool Post(FX::FXObject* target, FX::FXSelector selector, const void* data, FX::FXint size,
              bool useReserve);
    void WakeLocked();
    void ClosePipe();

    FXMessageChannel(const FXMessageChannel&) = delete;
    FXMessageChannel& operator=(const FXMessageChannel&) = delete;

    FX::FXApp* m_pApp = nullptr;
    int m_aPipe[2] = {-1, -1};
    // The read end sits on a low number held for channels (the pipe came out beyond what the
    // event loop can watch); closing gives the number back.
    bool m_bReadEndHeldLow = false;
    std::mutex m_oMutex;
    // Lists, so that a notice moves between them without memory of its own.
    std::list<Notice> m_oQueue;
    std::list<Notice> m_oReserve;
    bool m_bWakePending = false;
    // Points at a flag on the dispatching stack frame, so that a handler may destroy
    // the channel without the dispatch loop touching freed memory.
    bool* m_pDispatchAlive = nullptr;
};

// FOX 1.6 has no FXMenuSeparator(parent, target, selector); this builds one the 1.6 way.
FX::FXMenuSeparator* NewMenuSeparator(FX::FXComposite* parent, FX::FXObject* target = nullptr,
                                      FX::FXSelector selector = 0);

// Timers in FOX 1.6 take milliseconds (the newer series takes nanoseconds); callers
// always state milliseconds through this helper.
void AddTimeoutMs(FX::FXApp* app, FX::FXObject* target, FX::FXSelector selector, unsigned int ms,
                  void* ptr = nullptr);

// FXSlider::setRange in 1.6 aborts when low > high, and an unsigned upper bound of
// 0xFFFFFFFF turns into -1: bring a wanted unsigned range into 0..0x7FFFFFFF, low <= high.
void ClampSliderRange(std::uint32_t low, std::uint32_t high, FX::FXint& outLow, FX::FXint& outHigh);

// The version of the toolkit library actually linked, "major.minor.level".
std::string FoxVersionText();
