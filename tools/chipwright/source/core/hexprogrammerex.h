// The programmer that forwards the engine's progress to a progress window: the programming engine
// of a job that a window (IProgressDialog) owns and shows.
#pragma once

#include <string>

#include "hexprogrammer.h"

class IProgressDialog;

class CHexProgrammerEx : public CHexProgrammer
{
public:
    CHexProgrammerEx(CHexfile* pHexfile, IProgressDialog* pProgressDialog,
                     int timeoutMs = CHexProgrammer::DEFAULT_TIMEOUT_MS);
    ~CHexProgrammerEx() override;

    IProgressDialog* GetProgressDialog() const { return m_pProgressDialog; }

protected:
    void ProgressStart(int total) override;
    void ProgressEnd(const std::string& text, int rc) override;
    void ProgressStep(int count, const std::string& text) override;

private:
    IProgressDialog* m_pProgressDialog;
};
