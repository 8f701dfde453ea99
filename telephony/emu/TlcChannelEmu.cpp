/*
 * Emulated channels. The input channel reads recording records for the player and hands the
 * converted packets to the medium's session. The output channel only reports state changes and
 * never sends.
 */
#include "telephony/emu/TlcChannelEmu.h"

#include "base/streams/FileStream.h"
#include "codec/zid/PacketZID.h"
#include "codec/zid/PacketZIDReader.h"
#include "rtp/RtpSession.h"
#include "telephony/call/TlcMedium.h"

TlcInChannelEmu::TlcInChannelEmu(TlcMedium* medium, Capability* capability, const UniFile& file)
    : TlcInChannel(medium, capability), m_file(file) {
    if (ReaderFile* source = file.openReader()) {
        m_reader = UniRef<PacketZIDReader>(new PacketZIDReader(source));
        source->release();
        const int type = medium ? medium->getType() : -1;
        // Guess flags follow the medium type: Annex C audio for AUDIO, video for VIDEO and
        // VIDEO_H239, none for H224 or when there is no medium.
        if (type == TlcMedium::AUDIO)
            m_reader->setGuessFlags(PacketZIDReader::GUESS_ANNEXC_AUDIO);
        else if (type == TlcMedium::VIDEO || type == TlcMedium::VIDEO_H239)
            m_reader->setGuessFlags(PacketZIDReader::GUESS_VIDEO);
    }
    handleStateChanged(CONNECTED, CONNECTEDACTIVE);
}

TlcInChannelEmu::~TlcInChannelEmu() = default;

void TlcInChannelEmu::close() {
    const int state = getState();
    // The state guard makes a repeated close report nothing a second time.
    if (state == DISCONNECTED || state == STATEIDLE) return;
    handleStateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
    handleStateChanged(STATEIDLE, DISCONNECTEDLOCAL);
}

std::unique_ptr<PacketZID> TlcInChannelEmu::readPacket() {
    if (!m_reader) return nullptr;
    std::unique_ptr<PacketZID> record = m_reader->readZID(kMaxRecordPayload);
    // A record that comes with a reader error is discarded, so an error ends the stream just like
    // the end of the file.
    if (!record || m_reader->getLastError() != 0) return nullptr;
    return record;
}

void TlcInChannelEmu::deliver(const uint8_t* data, int length, uint32_t timeMs) {
    TlcMedium* medium = getMedium();
    UniRef<RtpSession> session = medium ? medium->getSession() : UniRef<RtpSession>();
    // With no session the packet is dropped silently.
    if (session) session->receiveRtp(data, length, timeMs);
}

TlcOutChannelEmu::TlcOutChannelEmu(TlcMedium* medium, Capability* capability, const UniFile& file)
    : TlcOutChannel(medium, capability), m_file(file), m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL)) {}

TlcOutChannelEmu::~TlcOutChannelEmu() { m_thread->stop(true); }

void TlcOutChannelEmu::close() {
    {
        std::lock_guard<std::mutex> lock(m_closeMutex);
        // The flag is claimed under the lock, so only the first of concurrent closes reports; the
        // state changes run outside the lock.
        if (m_closed) return;
        m_closed = true;
    }
    handleStateChanged(DISCONNECTED, DISCONNECTEDLOCAL);
    handleStateChanged(STATEIDLE, DISCONNECTEDLOCAL);
}

bool TlcOutChannelEmu::open() {
    handleStateChanged(CONNECTED, CONNECTEDACTIVE);
    return true;
}

// Wakes every 20 ms, or on a stop signal, to recheck the stop request.
void TlcOutChannelEmu::run() {
    while (!isStopRequested()) m_wake.wait(20);
}

void TlcOutChannelEmu::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) m_wake.signal();
}
