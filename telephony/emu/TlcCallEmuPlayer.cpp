/*
 * Replays recorded streams in real time on one thread. Each EmuStreamReader keeps one converted
 * record pending. The loop reads, fixes a shared time base from the earliest first record, and
 * delivers each record through its input channel once its time relative to that base has passed.
 * When every stream has ended it waits for the sessions to drain, then asks the call to drop.
 */
#include "telephony/emu/TlcCallEmuPlayer.h"

#include <memory>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "codec/zid/PacketZID.h"
#include "rtp/RtpSession.h"
#include "telephony/emu/TlcCallEmu.h"
#include "telephony/emu/TlcChannelEmu.h"
#include "telephony/emu/TlcMediumEmu.h"

EmuStreamReader::EmuStreamReader(TlcCallEmu* call, int streamIndex) : m_call(call) {
    // An index outside 0 to kStreamCount - 1, or a null call, leaves no medium, so the first
    // readNext ends the stream.
    if (call && streamIndex >= 0 && streamIndex < kStreamCount) m_medium = call->getMedium(streamIndex);
}

void EmuStreamReader::setOffset(uint32_t offset) {
    m_offset = offset;
    m_offsetSet = true;
}

bool EmuStreamReader::readNext() {
    UniRef<TlcInChannel> channel = m_medium ? m_medium->getInChannel() : UniRef<TlcInChannel>();
    auto* emuChannel = dynamic_cast<TlcInChannelEmu*>(channel.get());
    auto* emuMedium = dynamic_cast<TlcMediumEmu*>(m_medium.get());
    // A stream without an emulated medium and input channel counts as ended at once.
    if (!emuChannel || !emuMedium) {
        m_ended = true;
        return m_ended;
    }
    if (m_ended || m_pending) return m_ended;
    if (std::unique_ptr<PacketZID> record = emuChannel->readPacket()) {
        // Only a CONVERTED record becomes pending; any other is dropped, and the next pass reads
        // the following record. A version 1 record gains a 12-byte RTP header, so 160 payload
        // bytes give a 172-byte packet.
        if (emuMedium->convertRecordedPacket(*record, *this) == 1) {
            m_timestamp = record->getTimestamp();
            m_packetLength = record->getPayloadLength() + (record->getVersion() == 1 ? 12 : 0);
            m_version = static_cast<int>(record->getVersion());
            m_pending = true;
        }
        return m_ended;
    }
    // No record is left: the channel's close is posted, and the stream stays ended from then on.
    m_call->getLogger()->debug("End of stream: closing %s channel.", TlcMedium::getTypeName(m_medium->getType()));
    channel->postClose();
    m_ended = true;
    return m_ended;
}

bool EmuStreamReader::sendIfDue(uint32_t elapsed) {
    if (!m_pending) return false;
    // A record timed before the start base is late already: as an unsigned
    // distance it would wait some 49 days and hold its stream open.
    const bool beforeBase = m_offsetSet && m_timestamp < m_offset;
    // A record is due only once elapsed is past its relative time: a record at relative 40 goes
    // out on the first pass with elapsed 41 or more.
    if (!beforeBase && getRelativeTimestamp() >= elapsed) return false;
    UniRef<TlcInChannel> channel = m_medium ? m_medium->getInChannel() : UniRef<TlcInChannel>();
    auto* emuChannel = dynamic_cast<TlcInChannelEmu*>(channel.get());
    if (!emuChannel || m_ended) return false;
    emuChannel->deliver(m_buffer, m_packetLength, UniTime::currentTimeMillis());
    m_pending = false;
    return true;
}

TlcCallEmuPlayer::TlcCallEmuPlayer(TlcCallEmu* call)
    : m_call(call), m_thread(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL)) {}

TlcCallEmuPlayer::~TlcCallEmuPlayer() { stop(); }

bool TlcCallEmuPlayer::start() { return m_thread->start(); }

void TlcCallEmuPlayer::stop() { m_thread->stop(true); }

void TlcCallEmuPlayer::setStopRequested(bool stop) {
    Runnable::setStopRequested(stop);
    if (stop) m_wake.signal();
}

void TlcCallEmuPlayer::waitForSessions() {
    // The sessions hand packets to the listener on their own workers: the
    // last ones would be lost if the drop closed the sessions before.
    const uint32_t deadline = UniTime::currentTimeMillis() + kDrainLimitMs;
    // i advances only when stream i has no session or its session is drained. Otherwise the same
    // session is polled again after a short wait, until the shared deadline passes or a stop is
    // requested.
    for (int i = 0; i < EmuStreamReader::kStreamCount && !isStopRequested();) {
        UniRef<TlcMedium> medium = m_call->getMedium(i);
        UniRef<RtpSession> session = medium ? medium->getSession() : UniRef<RtpSession>();
        if (!session || session->isReceiveDrained()) {
            ++i;
            continue;
        }
        if (!UniTime::isBefore(UniTime::currentTimeMillis(), deadline)) {
            m_call->getLogger()->warn("%s: Ending the call with received packets not yet delivered.",
                                      TlcMedium::getTypeName(medium->getType()));
            return;
        }
        m_wake.wait(kIdleSleepMs);
    }
}

void TlcCallEmuPlayer::run() {
    const uint32_t start = UniTime::currentTimeMillis();
    // Four 16000-byte buffers: kept off the thread's stack.
    std::unique_ptr<EmuStreamReader> readers[EmuStreamReader::kStreamCount];
    for (int i = 0; i < EmuStreamReader::kStreamCount; ++i) readers[i] = std::make_unique<EmuStreamReader>(m_call, i);
    UniLogger* log = m_call->getLogger();
    log->debug("Starting play recorded call: %u", start);
    uint32_t base = 0xFFFFFFFFu;
    bool baseSet = false;
    while (!isStopRequested()) {
        const uint32_t now = UniTime::currentTimeMillis();
        bool allEnded = true;
        // readNext comes before the && so that every reader is read on each pass, not only the
        // readers up to the first live one.
        for (auto& r : readers) allEnded = r->readNext() && allEnded;
        if (allEnded && !m_call->isLoopback()) {
            log->debug("End of all videos streams.");
            waitForSessions();
            break;
        }
        if (!baseSet) {
            bool any = false;
            for (auto& r : readers)
                if (r->isPending()) {
                    // The base is the smallest timestamp among the first pending records: audio at
                    // 1000 and video at 1040 give base 1000, so the video plays 40 ms after the
                    // audio.
                    if (!any || r->getTimestamp() < base) base = r->getTimestamp();
                    any = true;
                }
            if (any) {
                for (auto& r : readers) r->setOffset(base);
                baseSet = true;
            }
        }
        // Unsigned subtraction keeps elapsed right across a wrap of the millisecond clock.
        const uint32_t elapsed = now - start;
        bool delivered = false;
        for (auto& r : readers) delivered = r->sendIfDue(elapsed) || delivered;
        if (!delivered) m_wake.wait(kIdleSleepMs);
    }
    // Reached at the end of the streams and on a stop request alike.
    m_call->drop(TlcCallEmu::kDropEndOfStreams);
}
