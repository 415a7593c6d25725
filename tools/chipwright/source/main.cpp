// Program entry: the first argument decides between one batch job ("read", "write", "clear",
// in any case) and the interactive window; the process ends with the run's exit status.
#include "chipwrightapp.h"
#include "exitstatus.h"
#include "veltrace.h"

#include <pthread.h>
#include <signal.h>

int main(int argc, char** argv)
{
    const bool batch = argc > 1 && CChipwrightApp::IsBatchCommand(argv[1]);

    // Until the application object has put its signal handling in place, the terminating signals
    // wait instead of being handled half-way; they are delivered as soon as it stands.
    sigset_t held;
    sigset_t previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGABRT);
    sigaddset(&held, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &held, &previous);
    CChipwrightApp app(batch);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    VEL_TRACE(g_oGlobalTrace, TRACE_INFO, "Main: Version:" << app.GetVersionInfo().GetVersionText());
    app.Run(argc, argv);
    const int exitCode = app.GetExitCode();
    CChipwrightApp::TraceRunResult(exitCode);
    app.WaitHereIfSignalled();
    return ExitStatusOfResult(exitCode);
}
