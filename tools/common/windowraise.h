// Brings the windows of another program on the application's display to the front: the help
// viewer that a second Help request finds already open is otherwise left behind other windows.
#pragma once

#include <sys/types.h>

namespace FX
{
class FXApp;
}

// Raises (and restores when iconified) every window of process pid that is on the screen or
// iconified, asking the window manager through its active-window request as well; true when a
// window of pid was found. Only top-level windows and those a window manager has framed are
// looked at; unmapped helper windows of pid stay as they are.
bool RaiseWindowsOfProcess(FX::FXApp* pApp, pid_t pid);
