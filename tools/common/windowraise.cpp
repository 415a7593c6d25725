#include "windowraise.h"

#include <fx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

using namespace FX;

namespace
{

// The one 32-bit value of a window's property of the given type; false when it has none.
bool ReadWord(Display* pDisplay, Window window, Atom property, Atom type, unsigned long& value)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* pData = nullptr;
    bool read = false;
    if (XGetWindowProperty(pDisplay, window, property, 0, 1, False, type, &actualType, &format, &count,
                           &after, &pData) == Success &&
        pData != nullptr)
    {
        read = actualType == type && format == 32 && count == 1;
        if (read)
            value = *reinterpret_cast<unsigned long*>(pData);
    }
    if (pData != nullptr)
        XFree(pData);
    return read;
}

// The process id a client put on window, 0 when none.
unsigned long PidOfWindow(Display* pDisplay, Window window, Atom pidAtom)
{
    unsigned long pid = 0;
    return ReadWord(pDisplay, window, pidAtom, XA_CARDINAL, pid) ? pid : 0;
}

// True when a window manager keeps window iconified (ICCCM WM_STATE IconicState).
bool IsIconic(Display* pDisplay, Window window, Atom stateAtom)
{
    unsigned long state = 0;
    return ReadWord(pDisplay, window, stateAtom, stateAtom, state) && state == IconicState;
}

// The children of window; empty when the query fails.
std::vector<Window> ChildrenOf(Display* pDisplay, Window window)
{
    Window root = None;
    Window parent = None;
    Window* pChildren = nullptr;
    unsigned int count = 0;
    std::vector<Window> children;
    if (XQueryTree(pDisplay, window, &root, &parent, &pChildren, &count) != 0 && pChildren != nullptr)
    {
        children.assign(pChildren, pChildren + count);
        XFree(pChildren);
    }
    return children;
}

} // namespace

bool RaiseWindowsOfProcess(FXApp* pApp, pid_t pid)
{
    Display* pDisplay = pApp != nullptr ? static_cast<Display*>(pApp->getDisplay()) : nullptr;
    if (pDisplay == nullptr || pid <= 0)
        return false;
    const Window root = DefaultRootWindow(pDisplay);
    const Atom pidAtom = XInternAtom(pDisplay, "_NET_WM_PID", False);
    const Atom stateAtom = XInternAtom(pDisplay, "WM_STATE", False);
    const Atom activeAtom = XInternAtom(pDisplay, "_NET_ACTIVE_WINDOW", False);

    // Top-level windows, and one level below them: a window manager puts each client into a
    // frame of its own.
    std::vector<Window> candidates;
    for (Window top : ChildrenOf(pDisplay, root))
    {
        candidates.push_back(top);
        for (Window child : ChildrenOf(pDisplay, top))
            candidates.push_back(child);
    }

    bool found = false;
    for (Window window : candidates)
    {
        if (PidOfWindow(pDisplay, window, pidAtom) != static_cast<unsigned long>(pid))
            continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(pDisplay, window, &attributes) == 0)
            continue;
        const bool iconic = IsIconic(pDisplay, window, stateAtom);
        if (attributes.map_state != IsViewable && !iconic)
            continue;
        found = true;
        // Mapping an iconified client asks its window manager to restore it; raising works
        // directly where no window manager runs.
        if (iconic)
            XMapRaised(pDisplay, window);
        else
            XRaiseWindow(pDisplay, window);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = activeAtom;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 1; // a request of an application
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(pDisplay, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    }
    XFlush(pDisplay);
    return found;
}
