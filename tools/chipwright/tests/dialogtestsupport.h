// The program's own application object for the tests of its windows: on the test run's display,
// with HOME pointing at a fresh folder so that its settings store is the test's own; for the
// dialog tests with a shown main window that the dialogs take as their owner.
#pragma once

#include "chipwrightapp.h"
#include "guitest.h"

#include <cstdlib>
#include <string>

namespace dialogtest
{

// The program's application object with HOME at a fresh folder, removed with the object. On the
// test run's display when there is one; without, it is initialised without a display, so that
// the tests that need one can skip themselves. The toolkit allows one application object per
// process at a time.
class ProgramApp
{
public:
    // programName is the argument vector's first entry.
    explicit ProgramApp(const char* homePrefix, const char* programName = "chipwright")
        : m_strHome(testsupport::MakeTempDir(homePrefix)), m_strName(programName)
    {
        setenv("HOME", m_strHome.c_str(), 1);
        m_apszArgv[0] = m_strName.data();
        m_pApp = new CChipwrightApp(false);
        if (std::getenv("DISPLAY") == nullptr)
            m_pApp->init(m_nArgc, m_apszArgv, false);
        else if (guitest::InitOnDisplay(m_pApp, m_nArgc, m_apszArgv))
            m_pApp->create();
    }
    ~ProgramApp()
    {
        delete m_pApp;
        guitest::RemoveTree(m_strHome);
    }
    ProgramApp(const ProgramApp&) = delete;
    ProgramApp& operator=(const ProgramApp&) = delete;

    CChipwrightApp* Get() const { return m_pApp; }

private:
    std::string m_strHome;
    std::string m_strName;
    int m_nArgc = 1;
    char* m_apszArgv[2] = {nullptr, nullptr};
    CChipwrightApp* m_pApp = nullptr;
};

// The application object of a dialog test executable with a shown main window that the dialogs
// take as their owner. Lives as long as the process (a function-local static of the test).
struct AppHolder
{
    AppHolder(const char* homePrefix, const char* programName) : program(homePrefix, programName)
    {
        app = program.Get();
        owner = new FX::FXMainWindow(app, "owner");
        owner->create();
        owner->show(FX::PLACEMENT_SCREEN);
    }

    ProgramApp program;
    CChipwrightApp* app = nullptr;
    FX::FXMainWindow* owner = nullptr;
};

} // namespace dialogtest
