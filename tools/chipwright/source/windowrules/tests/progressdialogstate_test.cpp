// The progress dialog's button through every state of a job.
#include "progressdialogstate.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using S = CProgressDialogState;

// The four inputs a script feeds the dialog state; CLOSE stands for the window manager's close
// request.
enum Event
{
    NOTICE,
    FINISHED,
    BUTTON,
    CLOSE
};

// One event and what must follow it: the action returned (always ACTION_NONE for notices), the
// state left and whether the button reads "&Accept".
struct Step
{
    Event event;
    S::Action action;
    S::State state;
    bool acceptLabel;
};

// A named run of steps, each run starting from a fresh state.
struct Script
{
    const char* name;
    std::vector<Step> steps;
};

TEST(ProgressDialogState, ButtonAndCloseThroughTheJob)
{
    // The scripts cover a job that fails at once, one that runs to its end, cancelling while
    // connecting or running, and a second press or close during cancelling, which closes without
    // waiting for the finished notice; a finished notice that arrives late leaves the dialog
    // closed.
    const Script scripts[] = {
        {"job fails at once, then accept",
         {{FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {BUTTON, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"job runs to its end",
         {{NOTICE, S::ACTION_NONE, S::STATE_RUNNING, false},
          {NOTICE, S::ACTION_NONE, S::STATE_RUNNING, false},
          {FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {BUTTON, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"cancel while running, the end arrives, accept",
         {{NOTICE, S::ACTION_NONE, S::STATE_RUNNING, false},
          {BUTTON, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true},
          {NOTICE, S::ACTION_NONE, S::STATE_CANCELLING, true},
          {FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {BUTTON, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"cancel while connecting", {{BUTTON, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true}}},
        {"accept while the worker is still busy closes at once",
         {{NOTICE, S::ACTION_NONE, S::STATE_RUNNING, false},
          {BUTTON, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true},
          {BUTTON, S::ACTION_CLOSE, S::STATE_CLOSED, true},
          {FINISHED, S::ACTION_NONE, S::STATE_CLOSED, true}}},
        // The window manager's close does what the button does in each state.
        {"window closed while running: cancel, the end shows, close",
         {{NOTICE, S::ACTION_NONE, S::STATE_RUNNING, false},
          {CLOSE, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true},
          {NOTICE, S::ACTION_NONE, S::STATE_CANCELLING, true},
          {FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {CLOSE, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"window closed while connecting: cancel",
         {{CLOSE, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true}}},
        {"window closed again while the worker is still busy closes at once",
         {{CLOSE, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true},
          {CLOSE, S::ACTION_CLOSE, S::STATE_CLOSED, true},
          {FINISHED, S::ACTION_NONE, S::STATE_CLOSED, true}}},
        {"window closed after cancel closes at once",
         {{BUTTON, S::ACTION_CANCEL_JOB, S::STATE_CANCELLING, true},
          {CLOSE, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"window closed after the end closes at once",
         {{FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {CLOSE, S::ACTION_CLOSE, S::STATE_CLOSED, true}}},
        {"nothing happens once closed",
         {{FINISHED, S::ACTION_NONE, S::STATE_FINISHED, true},
          {BUTTON, S::ACTION_CLOSE, S::STATE_CLOSED, true},
          {BUTTON, S::ACTION_NONE, S::STATE_CLOSED, true},
          {CLOSE, S::ACTION_NONE, S::STATE_CLOSED, true}}},
    };
    for (const Script& script : scripts)
    {
        // A new state per script, so no script depends on another; each must start connecting with
        // the "&Cancel" label.
        S state;
        EXPECT_EQ(state.GetState(), S::STATE_CONNECTING);
        EXPECT_FALSE(state.IsAcceptLabel());
        int n = 0;
        for (const Step& step : script.steps)
        {
            // Notices return nothing, so their step is compared against ACTION_NONE.
            S::Action action = S::ACTION_NONE;
            switch (step.event)
            {
            case NOTICE:
                state.OnNotice();
                break;
            case FINISHED:
                state.OnFinished();
                break;
            case BUTTON:
                action = state.OnButton();
                break;
            case CLOSE:
                action = state.OnCloseRequest();
                break;
            }
            // Failures name the script and the step index, since one test runs every script.
            EXPECT_EQ(action, step.action) << script.name << ", step " << n;
            EXPECT_EQ(state.GetState(), step.state) << script.name << ", step " << n;
            EXPECT_EQ(state.IsAcceptLabel(), step.acceptLabel) << script.name << ", step " << n;
            ++n;
        }
    }
}

} // namespace
