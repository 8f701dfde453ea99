/*
 * A recorded call with no peer. The endpoint sets either its recording name or loopback, and the
 * player thread feeds its media. The call goes CONNECTED when the player starts, and DISCONNECTED
 * then IDLE on a drop. The name is shared across threads under m_nameLock; the loopback and
 * refusal flags are atomics.
 */
#include "telephony/emu/TlcCallEmu.h"

#include "telephony/capabilities/Negotiator.h"
#include "telephony/emu/RtpEndpointEmu.h"
#include "telephony/emu/TlcCallEmuPlayer.h"
#include "telephony/emu/TlcEndpointEmu.h"
#include "telephony/emu/TlcMediumEmu.h"

TlcCallEmu::TlcCallEmu(TlcEndpointEmu* endpoint)
    : TlcCall(endpoint, -1, -1), m_emuEndpoint(endpoint), m_player(std::make_unique<TlcCallEmuPlayer>(this)) {}

TlcCallEmu::~TlcCallEmu() {
    // The player reaches the call's media: it ends before anything goes.
    m_player.reset();
}

std::string TlcCallEmu::getBaseName() const {
    std::lock_guard<std::mutex> lock(m_nameLock);
    return m_baseName;
}

void TlcCallEmu::setBaseName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_nameLock);
    m_baseName = name;
}

void TlcCallEmu::setLoopback(bool flag) {
    // Directions change first, then the flag, then each session. The types from AUDIO through H224
    // are walked as one range, and an absent medium or session is skipped.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<TlcMedium> medium = getMedium(type))
            medium->setDirection(flag ? TLC_MEDIUM_DIR_RXTX : TLC_MEDIUM_DIR_RX);
    m_loopback.store(flag);
    // Only sessions that are RtpSessionEmu take the flag; a session of any other type is left as
    // it is.
    for (int type = TlcMedium::AUDIO; type <= TlcMedium::H224; ++type)
        if (UniRef<TlcMedium> medium = getMedium(type))
            if (UniRef<RtpSession> session = medium->getSession())
                if (auto* emu = dynamic_cast<RtpSessionEmu*>(session.get())) emu->setLoopback(flag);
}

bool TlcCallEmu::startPlayer() {
    const bool started = m_player->start();
    if (started) handle_stateChanged(CALLSTATE_CONNECTED, CALLSTATEMODE_CONNECTED_CALL, std::string());
    return started;
}

UniRef<Negotiator> TlcCallEmu::createNegotiator(int totalInputBW, int totalOutputBW, int32_t rxClasses,
                                                int32_t txClasses, uint32_t flags, uint32_t rxFormats,
                                                uint32_t txFormats) {
    TlcEndpoint* endpoint = getEndpoint();
    // Without an endpoint the negotiator gets no query and the EMU protocol. H.263 baseline is
    // always added to the caller's flags.
    const int query = endpoint && endpoint->isNegotiatorQuery() ? 1 : 0;
    const int protocol = endpoint ? endpoint->getProtocol() : TLC_PROTOCOL_EMU;
    return UniRef<Negotiator>(new Negotiator(query, protocol, totalInputBW, totalOutputBW, rxClasses, txClasses,
                                             flags | Negotiator::FLAG_ADD_H263_BASELINE,
                                             static_cast<int32_t>(rxFormats), static_cast<int32_t>(txFormats)));
}

void TlcCallEmu::process_drop() {
    // Except on the player's own thread, stop() waits for the player thread to end before
    // DISCONNECTED is reported.
    m_player->stop();
    handle_stateChanged(CALLSTATE_DISCONNECTED, CALLSTATEMODE_DISCONNECTED_LOCAL, std::string());
    handle_stateChanged(CALLSTATE_IDLE, 0, std::string());
}

UniRef<TlcMedium> TlcCallEmu::createMedium(int type) { return UniRef<TlcMedium>(new TlcMediumEmu(this, type)); }

void TlcCallEmu::scheduleNegotiation() { checkNegotiationCompleteForAllMedia(1, 0, 0); }
