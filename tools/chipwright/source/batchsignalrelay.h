// Carries a terminating signal from the signal watcher thread to the GUI thread of a batch run,
// where the action given (cancelling the batch window's job) runs.
#pragma once

#include <fx.h>

#include <functional>
#include <memory>

class FXMessageChannel;

class CBatchSignalRelay : public FX::FXObject
{
    FXDECLARE(CBatchSignalRelay)
public:
    enum
    {
        ID_SIGNAL = 1,
        ID_LAST
    };

    // Built and destroyed on the GUI thread; onSignal runs there for each Post.
    CBatchSignalRelay(FX::FXApp* app, std::function<void()> onSignal);
    ~CBatchSignalRelay() override;

    // Any thread; never waits for the GUI thread.
    void Post();
    // False when no signal could reach the GUI thread (its channel could not be made): a job
    // must then not start, since a signal would leave it running.
    bool IsOpen() const;

    long onSignal(FX::FXObject*, FX::FXSelector, void*);

protected:
    CBatchSignalRelay();

private:
    CBatchSignalRelay(const CBatchSignalRelay&) = delete;
    CBatchSignalRelay& operator=(const CBatchSignalRelay&) = delete;

    std::unique_ptr<FXMessageChannel> m_pChannel;
    std::function<void()> m_oOnSignal;
};
