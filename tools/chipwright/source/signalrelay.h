// Carries a terminating signal from the signal watcher thread to the GUI thread of a run, where
// the action given runs: a batch run cancels its job, an interactive run ends its event loop.
#pragma once

#include <fx.h>

#include <functional>
#include <memory>

class FXMessageChannel;

class CSignalRelay : public FX::FXObject
{
    FXDECLARE(CSignalRelay)
public:
    enum
    {
        ID_SIGNAL = 1,
        ID_LAST
    };

    // Built and destroyed on the GUI thread; onSignal runs there for each Post.
    CSignalRelay(FX::FXApp* app, std::function<void()> onSignal);
    ~CSignalRelay() override;

    // Any thread; never waits for the GUI thread.
    void Post();
    // False when no signal could reach the GUI thread (its channel could not be made): a job
    // must then not start, since a signal would leave it running.
    bool IsOpen() const;

    long onSignal(FX::FXObject*, FX::FXSelector, void*);

protected:
    CSignalRelay();

private:
    CSignalRelay(const CSignalRelay&) = delete;
    CSignalRelay& operator=(const CSignalRelay&) = delete;

    std::unique_ptr<FXMessageChannel> m_pChannel;
    std::function<void()> m_oOnSignal;
};
