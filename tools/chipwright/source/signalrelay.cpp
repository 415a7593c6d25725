/*
 * Carries a signal from any thread to the GUI thread: Post sends an ID_SIGNAL read message through
 * the channel, the map routes it to onSignal, and onSignal runs the stored action there. A relay
 * built without a channel posts nothing and is never open.
 */
#include "signalrelay.h"

#include "fxcompat.h"

using namespace FX;

FXDEFMAP(CSignalRelay)
CSignalRelayMap[] = {
    FXMAPFUNC(SEL_IO_READ, CSignalRelay::ID_SIGNAL, CSignalRelay::onSignal),
};
FXIMPLEMENT(CSignalRelay, FXObject, CSignalRelayMap, ARRAYNUMBER(CSignalRelayMap))

CSignalRelay::CSignalRelay() = default;

CSignalRelay::CSignalRelay(FXApp* app, std::function<void()> onSignal)
    : m_pChannel(std::make_unique<FXMessageChannel>(app)), m_oOnSignal(std::move(onSignal))
{
}

CSignalRelay::~CSignalRelay() = default;

void CSignalRelay::Post()
{
    if (m_pChannel)
        m_pChannel->message(this, FXSEL(SEL_IO_READ, ID_SIGNAL));
}

bool CSignalRelay::IsOpen() const
{
    return m_pChannel && m_pChannel->isOpen();
}

long CSignalRelay::onSignal(FXObject*, FXSelector, void*)
{
    if (m_oOnSignal)
        m_oOnSignal();
    return 1;
}
