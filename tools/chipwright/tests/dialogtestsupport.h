// The program's own application object for the dialog tests: built once per test executable on
// the test run's display, with HOME pointing at a fresh folder so that its settings store is the
// test's own, and a shown main window that the dialogs take as their owner.
#pragma once

#include "chipwrightapp.h"
#include "guitest.h"

#include <cstdlib>
#include <string>

namespace dialogtest
{

// Lives as long as the process (a function-local static of the test): the toolkit allows one
// application object per process.
struct AppHolder
{
    // programName is the argument vector's first entry; it must outlive the holder.
    AppHolder(const char* homePrefix, char* programName)
    {
        home = testsupport::MakeTempDir(homePrefix);
        setenv("HOME", home.c_str(), 1);
        app = new CChipwrightApp(false);
        static char* argv[] = {programName, nullptr};
        static int argc = 1;
        guitest::InitOnDisplay(app, argc, argv);
        app->create();
        owner = new FX::FXMainWindow(app, "owner");
        owner->create();
        owner->show(FX::PLACEMENT_SCREEN);
    }
    ~AppHolder()
    {
        delete app;
        guitest::RemoveTree(home);
    }
    AppHolder(const AppHolder&) = delete;
    AppHolder& operator=(const AppHolder&) = delete;

    std::string home;
    CChipwrightApp* app = nullptr;
    FX::FXMainWindow* owner = nullptr;
};

} // namespace dialogtest
