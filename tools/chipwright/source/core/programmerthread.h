// The job worker: a programming job runs on a worker thread of its own, which runs the job's
// phases, has the result shown and deletes the programmer.
#pragma once

#include <memory>

#include "hexprogrammerex.h"
#include "velthread.h"

class CProgrammerThread : public CVelThread
{
public:
    CProgrammerThread(std::unique_ptr<CHexProgrammerEx> pProgrammer, bool writeMode);
    ~CProgrammerThread() override;

    // Gives the programmer back when the thread could not be started.
    std::unique_ptr<CHexProgrammerEx> TakeProgrammer();

protected:
    void Run() override;

private:
    std::unique_ptr<CHexProgrammerEx> m_pProgrammer;
    bool m_bWriteMode;
};
