// Support for GUI tests: one FXApp per test executable under the X server of the test
// run (xvfb-run), with HOME pointing at a fresh folder so that the toolkit's settings
// store never touches a real one; pumping the event loop until a condition holds; and
// answering modal dialogs from a timer armed before the dialog runs, so that a dialog
// that never shows up (or never closes) fails the test instead of hanging it.
#pragma once

#include "testtempdir.h"

#include <fx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace guitest
{

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kDeadline{10};

// Every test that opens windows is skipped with this one message when there is no X display;
// scripts/test.sh, which always provides one, fails when its log holds the marker in brackets.
constexpr const char* kNoDisplaySkip =
    "[no X display] tests that open windows need an X display (DISPLAY): run them under xvfb-run -a";

inline bool HaveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

// Skips the whole executable before its first test when there is no display: every test
// executable built on this support opens windows.
class DisplayCheck : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!HaveDisplay())
            GTEST_SKIP() << kNoDisplaySkip;
    }
};

inline void RemoveTree(const std::string& path)
{
    if (!testsupport::RemoveTree(path))
        ADD_FAILURE() << "could not remove " << path;
}

// FXApp::init with a connection to the test run's display. Many test processes connect to
// one virtual X server at once, and under load a connection can be refused for a moment, so
// this keeps trying until the deadline; false (and a test failure) when it never connects.
inline bool InitOnDisplay(FX::FXApp* app, int& argc, char** argv)
{
    app->init(argc, argv, false);
    const auto end = Clock::now() + kDeadline;
    while (!app->openDisplay())
    {
        if (Clock::now() > end)
        {
            ADD_FAILURE() << "no X display";
            return false;
        }
        usleep(50 * 1000);
    }
    return true;
}

// The one application object of the executable, created on first use. A test that needs
// the program's own application object builds it first (with HOME already fresh); it is then
// adopted here instead of a second one being built, which the toolkit refuses.
class App
{
public:
    static FX::FXApp* Get()
    {
        static App instance;
        return instance.m_pApp;
    }

    ~App()
    {
        if (m_bOwned)
            delete m_pApp;
        RemoveTree(m_oHome);
    }

private:
    App()
    {
        if (FX::FXApp::instance() != nullptr)
        {
            m_pApp = FX::FXApp::instance();
            m_bOwned = false;
            return;
        }
        m_oHome = testsupport::MakeTempDir("chipwright-home-");
        setenv("HOME", m_oHome.c_str(), 1);
        static char name[] = "guitest";
        static char* argv[] = {name, nullptr};
        static int argc = 1;
        m_pApp = new FX::FXApp("ChipwrightTest", "Korvel GmbH");
        if (!InitOnDisplay(m_pApp, argc, argv))
            std::abort();
        m_pApp->create();
    }

    FX::FXApp* m_pApp = nullptr;
    bool m_bOwned = true;
    std::string m_oHome;
};

// Runs the event loop until done() holds or the deadline passes; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = kDeadline)
{
    FX::FXApp* app = App::Get();
    const auto end = Clock::now() + deadline;
    // A short timer wakes the blocking wait, so that conditions that come with no
    // event of their own (a child process writing a file) are seen too.
    const FX::FXSelector wake = FX::FXApp::ID_LAST + 100;
    bool met = done();
    while (!met && Clock::now() <= end)
    {
        app->runWhileEvents();
        met = done();
        if (met)
            break;
        app->addTimeout(app, wake, 5);
        app->runOneEvent(true);
        met = done();
    }
    app->removeTimeout(app, wake);
    return met;
}

// Drives a modal loop from timer ticks, for a blocking call armed beforehand: each step waits
// until its condition holds, then acts (an act may close the modal window or run nested modal
// loops of its own). When a step is still waiting at the deadline, the test fails with the step's
// description and the modal loop is stopped so the call returns.
class ModalSteps : public FX::FXObject
{
    FXDECLARE(ModalSteps)
public:
    enum
    {
        ID_TICK = 1
    };
    struct Step
    {
        std::string what;
        std::function<bool()> ready;
        std::function<void()> act;
    };

    explicit ModalSteps(std::vector<Step> steps, std::chrono::milliseconds deadline = kDeadline)
        : m_oSteps(std::move(steps)), m_oEnd(Clock::now() + deadline)
    {
        App::Get()->addTimeout(this, ID_TICK, 5);
    }
    ~ModalSteps() override { App::Get()->removeTimeout(this, ID_TICK); }

    bool Done() const { return m_nStep >= m_oSteps.size(); }

    long onTick(FX::FXObject*, FX::FXSelector, void*)
    {
        FX::FXApp* app = App::Get();
        while (!Done() && m_oSteps[m_nStep].ready())
        {
            m_oSteps[m_nStep].act();
            ++m_nStep;
        }
        if (Done())
            return 1;
        if (Clock::now() > m_oEnd)
        {
            ADD_FAILURE() << "step never ready: " << m_oSteps[m_nStep].what;
            m_nStep = m_oSteps.size();
            if (app->getModalWindow() != nullptr)
                app->stopModal(app->getModalWindow(), 0);
            return 1;
        }
        app->addTimeout(this, ID_TICK, 5);
        return 1;
    }

protected:
    ModalSteps() = default;

private:
    std::vector<Step> m_oSteps;
    size_t m_nStep = 0;
    Clock::time_point m_oEnd;
};

// Answers the modal window that appears while a blocking call runs. Arm it before the
// call: the first modal window shown (once ready(window) holds, when ready is given: it may wait
// for a job to end) is handed to answer(), which must close it (or stop the modal loop). When no
// modal window is answered before the deadline, the guard fails the test and stops the modal
// loop so the call returns.
class ModalAnswer
{
public:
    explicit ModalAnswer(std::function<void(FX::FXWindow*)> answer,
                         std::function<bool(FX::FXWindow*)> ready = nullptr,
                         std::chrono::milliseconds deadline = kDeadline)
        : m_oSteps({{"a modal window to answer",
                     [ready = std::move(ready)]
                     {
                         FX::FXWindow* modal = App::Get()->getModalWindow();
                         return modal != nullptr && modal->shown() && (!ready || ready(modal));
                     },
                     [this, answer = std::move(answer)]
                     {
                         m_bAnswered = true;
                         answer(App::Get()->getModalWindow());
                     }}},
                   deadline)
    {
    }

    bool Answered() const { return m_bAnswered; }

private:
    bool m_bAnswered = false;
    ModalSteps m_oSteps;
};

// Closes the first modal window that shows up while a blocking call runs on app, and remembers
// its title, class and the texts of its labels (buttons included). Unlike ModalAnswer it works on
// the application object it is given (one a test built and runs itself). When no modal window has
// shown up by its deadline it fails the test and stops looking.
class ModalCloser : public FX::FXObject
{
    FXDECLARE(ModalCloser)
public:
    enum
    {
        ID_TICK = 1
    };

    explicit ModalCloser(FX::FXApp* app, std::chrono::milliseconds deadline = std::chrono::seconds(20))
        : m_pApp(app), m_oEnd(Clock::now() + deadline)
    {
        m_pApp->addTimeout(this, ID_TICK, 5);
    }
    ~ModalCloser() override
    {
        if (m_pApp != nullptr)
            m_pApp->removeTimeout(this, ID_TICK);
    }

    // Empty while no modal window was closed.
    const std::string& Title() const { return m_strTitle; }
    const std::string& ClassName() const { return m_strClass; }
    const std::vector<std::string>& Texts() const { return m_oTexts; }

    long onTick(FX::FXObject*, FX::FXSelector, void*)
    {
        FX::FXWindow* modal = m_pApp->getModalWindow();
        if (modal != nullptr && modal->shown())
        {
            m_strClass = modal->getClassName();
            if (auto* top = dynamic_cast<FX::FXTopWindow*>(modal))
                m_strTitle = top->getTitle().text();
            CollectTexts(modal);
            m_pApp->stopModal(modal, 0);
            return 1;
        }
        if (Clock::now() < m_oEnd)
            m_pApp->addTimeout(this, ID_TICK, 5);
        else
            ADD_FAILURE() << "no modal window appeared";
        return 1;
    }

protected:
    ModalCloser() = default;

private:
    void CollectTexts(FX::FXWindow* window)
    {
        for (FX::FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
        {
            if (child->isMemberOf(FXMETACLASS(FX::FXLabel)))
                m_oTexts.push_back(static_cast<FX::FXLabel*>(child)->getText().text());
            CollectTexts(child);
        }
    }

    FX::FXApp* m_pApp = nullptr;
    Clock::time_point m_oEnd;
    std::string m_strTitle;
    std::string m_strClass;
    std::vector<std::string> m_oTexts;
};

// Depth-first search for the first child of window of type T whose predicate holds.
template <typename T>
T* FindChild(FX::FXWindow* window, const std::function<bool(T*)>& predicate = nullptr)
{
    for (FX::FXWindow* child = window->getFirst(); child != nullptr; child = child->getNext())
    {
        if (child->isMemberOf(FXMETACLASS(T)))
        {
            T* typed = static_cast<T*>(child);
            if (!predicate || predicate(typed))
                return typed;
        }
        if (T* found = FindChild<T>(child, predicate))
            return found;
    }
    return nullptr;
}

// Every child of window of type T, depth first (in the order the toolkit made them).
template <typename T>
std::vector<T*> Children(FX::FXWindow* window)
{
    std::vector<T*> found;
    FindChild<T>(window,
                 [&](T* child)
                 {
                     found.push_back(child);
                     return false;
                 });
    return found;
}

// The texts of the labels (buttons included) under window, depth first.
inline std::vector<std::string> LabelTexts(FX::FXWindow* window)
{
    std::vector<std::string> texts;
    FindChild<FX::FXLabel>(window,
                           [&](FX::FXLabel* label)
                           {
                               texts.push_back(label->getText().text());
                               return false;
                           });
    return texts;
}

} // namespace guitest

// For a test that starts a program with a window, in an executable that otherwise needs none.
#define GUITEST_SKIP_WITHOUT_DISPLAY()                                                                       \
    if (!guitest::HaveDisplay())                                                                             \
    GTEST_SKIP() << guitest::kNoDisplaySkip

// Defined once per test executable (FXIMPLEMENT needs a translation unit). An executable with
// tests that need no display uses GUITEST_IMPLEMENT_HELPERS and skips its window tests itself
// (GUITEST_SKIP_WITHOUT_DISPLAY); every other one skips as a whole without a display.
#define GUITEST_IMPLEMENT                                                                                    \
    static ::testing::Environment* const guitestDisplayCheck =                                               \
        ::testing::AddGlobalTestEnvironment(new guitest::DisplayCheck);                                      \
    GUITEST_IMPLEMENT_HELPERS

#define GUITEST_IMPLEMENT_HELPERS                                                                            \
    FXDEFMAP(guitest::ModalSteps)                                                                            \
    ModalStepsMap[] = {                                                                                      \
        FXMAPFUNC(FX::SEL_TIMEOUT, guitest::ModalSteps::ID_TICK, guitest::ModalSteps::onTick),               \
    };                                                                                                       \
    FXIMPLEMENT(guitest::ModalSteps, FX::FXObject, ModalStepsMap, ARRAYNUMBER(ModalStepsMap))                \
    FXDEFMAP(guitest::ModalCloser)                                                                           \
    ModalCloserMap[] = {                                                                                     \
        FXMAPFUNC(FX::SEL_TIMEOUT, guitest::ModalCloser::ID_TICK, guitest::ModalCloser::onTick),             \
    };                                                                                                       \
    FXIMPLEMENT(guitest::ModalCloser, FX::FXObject, ModalCloserMap, ARRAYNUMBER(ModalCloserMap))
