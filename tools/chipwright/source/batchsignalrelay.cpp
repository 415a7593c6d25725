/*
 * Carries a signal from any thread to the GUI thread: Post sends a message through the channel
 * made in the constructor, the map routes that message to onSignal on the GUI thread, and onSignal
 * runs the stored action.
 */
#include "batchsignalrelay.h"

#include "fxcompat.h"

using namespace FX;

FXDEFMAP(CBatchSignalRelay)
CBatchSignalRelayMap[] = {
    FXMAPFUNC(SEL_IO_READ, CBatchSignalRelay::ID_SIGNAL, CBatchSignalRelay::onSignal),
};
FXIMPLEMENT(CBatchSignalRelay, FXObject, CBatchSignalRelayMap, ARRAYNUMBER(CBatchSignalRelayMap))

CBatchSignalRelay::CBatchSignalRelay() = default;

CBatchSignalRelay::CBatchSignalRelay(FXApp* app, std::function<void()> onSignal)
    : m_pChannel(std::make_unique<FXMessageChannel>(app)), m_oOnSignal(std::move(onSignal))
{
}

CBatchSignalRelay::~CBatchSignalRelay() = default;

void CBatchSignalRelay::Post()
{
    // The protected default constructor leaves no channel, so Post then does nothing.
    if (m_pChannel)
        m_pChannel->message(this, FXSEL(SEL_IO_READ, ID_SIGNAL));
}

bool CBatchSignalRelay::IsOpen() const
{
    return m_pChannel && m_pChannel->isOpen();
}

long CBatchSignalRelay::onSignal(FXObject*, FXSelector, void*)
{
    if (m_oOnSignal)
        m_oOnSignal();
    // Returning 1 tells the toolkit the message was handled.
    return 1;
}
