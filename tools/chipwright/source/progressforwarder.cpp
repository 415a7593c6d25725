/*
 * Carries a worker thread's progress calls to the GUI thread. Each call updates the shared
 * CProgressHandover and, except a step, posts a small notice through one message channel. On the
 * GUI thread onNotice copies the notice out, lets the handover take it, and only then sends the
 * window the selector it named for that kind of notice, with no data. The window then reads total,
 * progress and text back through the getters. CForwardedProgressDialog only passes its four
 * worker-thread calls on to the forwarder the window created.
 */
#include "progressforwarder.h"

#include "fxcompat.h"

#include <cstring>

using namespace FX;

FXDEFMAP(CProgressForwarder)
CProgressForwarderMap[] = {
    FXMAPFUNC(SEL_IO_READ, CProgressForwarder::ID_NOTICE, CProgressForwarder::onNotice),
};
FXIMPLEMENT(CProgressForwarder, FXObject, CProgressForwarderMap, ARRAYNUMBER(CProgressForwarderMap))

CProgressForwarder::CProgressForwarder() = default;

CProgressForwarder::CProgressForwarder(FXApp* app, FXObject* target, FXSelector totalId, FXSelector stepId,
                                       FXSelector finishedId)
    : m_pChannel(std::make_unique<FXMessageChannel>(app)),
      m_pTarget(target), m_aIds{totalId, stepId, finishedId}
{
    // The job's end must reach the window even when memory has run out by then: without it the
    // run would wait for an end that never comes.
    m_pChannel->reserve();
}

// The owner must have ended the worker before: notices still queued go with the channel.
CProgressForwarder::~CProgressForwarder() = default;

bool CProgressForwarder::IsOpen() const
{
    return m_pChannel->isOpen();
}

void CProgressForwarder::SetTotal(int total)
{
    Post(m_oHandover.BeginPhase(total));
}

void CProgressForwarder::SetStep(int count)
{
    // Posts nothing: the count stays in the handover until the next text notice, whose handler
    // reads the progress.
    m_oHandover.AddStep(count);
}

void CProgressForwarder::SetText(const std::string& text)
{
    Post(m_oHandover.SetText(text));
}

void CProgressForwarder::OnProgrammingFinished(int rc)
{
    Post(m_oHandover.Finish(rc));
}

void CProgressForwarder::Post(const CProgressHandover::Notice& notice)
{
    static_assert(sizeof notice <= FXMessageChannel::kInlinePayload,
                  "a notice must need no memory of its own");
    // Only the finished notice takes the reserved path; a progress notice may be left out when
    // memory is short.
    if (notice.kind == CProgressHandover::NOTICE_FINISHED)
        m_pChannel->messageReserved(this, FXSEL(SEL_IO_READ, ID_NOTICE), &notice, sizeof notice);
    else
        m_pChannel->message(this, FXSEL(SEL_IO_READ, ID_NOTICE), &notice, sizeof notice);
}

long CProgressForwarder::onNotice(FXObject*, FXSelector, void* data)
{
    if (data == nullptr)
        return 1;
    CProgressHandover::Notice notice;
    // Copied by bytes: the channel hands the payload over as raw data of the size posted.
    std::memcpy(&notice, data, sizeof notice);
    // A notice the handover does not take reaches no handler; the selector is the constructor's id
    // at the notice's kind.
    if (m_oHandover.Take(notice) && m_pTarget != nullptr)
        m_pTarget->handle(this, FXSEL(SEL_IO_READ, m_aIds[notice.kind]), nullptr);
    return 1;
}

CForwardedProgressDialog::CForwardedProgressDialog() = default;

CForwardedProgressDialog::~CForwardedProgressDialog() = default;

void CForwardedProgressDialog::SetTotal(int total)
{
    m_pForwarder->SetTotal(total);
}

void CForwardedProgressDialog::SetStep(int count)
{
    m_pForwarder->SetStep(count);
}

void CForwardedProgressDialog::SetText(const std::string& text)
{
    m_pForwarder->SetText(text);
}

void CForwardedProgressDialog::OnProgrammingFinished(int rc)
{
    m_pForwarder->OnProgrammingFinished(rc);
}
