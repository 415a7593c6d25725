// Hands a job worker's progress calls to the window that shows the job, on the GUI thread. Every
// notice goes through one message channel, so the window gets them in the order the worker made
// them: nothing the worker reported before the job's end reaches the window after it.
#pragma once

#include <fx.h>

#include "iprogressdialog.h"
#include "progresshandover.h"

#include <memory>
#include <string>

class FXMessageChannel;

// The window names its three handlers (selector type SEL_IO_READ); each is sent with no data once
// the notice is taken, and reads what it shows from here: the total notice (GetTotal), a text
// notice (GetProgress, GetText) and the finished notice (GetResult, GetText).
class CProgressForwarder : public FX::FXObject
{
    FXDECLARE(CProgressForwarder)
public:
    enum
    {
        ID_NOTICE = 1,
        ID_LAST
    };

    CProgressForwarder(FX::FXApp* app, FX::FXObject* target, FX::FXSelector totalId, FX::FXSelector stepId,
                       FX::FXSelector finishedId);
    ~CProgressForwarder() override;

    // Worker thread: the four calls of the progress interface.
    void SetTotal(int total);
    void SetStep(int count);
    void SetText(const std::string& text);
    void OnProgrammingFinished(int rc);

    // False when no notice could reach the window: start no worker then.
    bool IsOpen() const;

    // GUI thread.
    int GetTotal() const { return m_oHandover.GetTotal(); }
    int GetProgress() const { return m_oHandover.GetProgress(); }
    int GetResult() const { return m_oHandover.GetResult(); }
    std::string GetText() { return m_oHandover.GetText(); }

    long onNotice(FX::FXObject*, FX::FXSelector, void*);

protected:
    CProgressForwarder();

private:
    CProgressForwarder(const CProgressForwarder&) = delete;
    CProgressForwarder& operator=(const CProgressForwarder&) = delete;

    // A progress notice that finds no memory is left out (the next one carries the sums); the
    // finished notice always arrives (it takes the channel's reserve).
    void Post(const CProgressHandover::Notice& notice);

    CProgressHandover m_oHandover;
    std::unique_ptr<FXMessageChannel> m_pChannel;
    FX::FXObject* m_pTarget = nullptr;
    FX::FXSelector m_aIds[3] = {0, 0, 0};
};

// The progress interface of a window whose job's notices reach it through a CProgressForwarder:
// the worker's four calls go to the forwarder, which the window makes in its constructor
// (m_pForwarder) and whose handlers read what they show from it. A base of the window, so the
// forwarder outlives every member of the window, its CWorkerJoin among them: the worker has ended
// before the forwarder goes.
class CForwardedProgressDialog : public IProgressDialog
{
public:
    // Worker thread.
    void SetTotal(int total) final;
    void SetStep(int count) final;
    void SetText(const std::string& text) final;
    void OnProgrammingFinished(int rc) final;

protected:
    CForwardedProgressDialog();
    ~CForwardedProgressDialog() override;

    std::unique_ptr<CProgressForwarder> m_pForwarder;
};
