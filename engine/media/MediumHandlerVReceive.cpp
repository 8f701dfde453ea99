// The video handler's receiving side: frame assembly in front of the
// decoding stage, the requests to the peer, the FEC and direction callbacks
// and the decoder's callbacks.

#include <cstring>

#include "base/containers/FifoPacketsQ.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/video/VideoDecoder.h"
#include "engine/core/VorlixCore.h"
#include "rtp/FECHandler.h"
#include "rtp/PacketRtp.h"
#include "rtp/PacketsQRTP.h"
#include "rtp/RtpSession.h"

namespace {
// RTP sequence numbers are 16 bits.
constexpr int kSequenceModulo = 65536;
}  // namespace

// ------------------------------------------------------------ receive path

void MediumHandlerV::onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) {
    // Packets that arrive while the call is on hold return before the base handler is called, so
    // neither the base processing nor the frame assembly sees them.
    if (m_callHandler && m_callHandler->isOnHold()) return;
    MediumHandler::onRtpPacket(session, packet, timeMs);
    // Only RTP packets with a parsable header go on to frame assembly. The base handler has
    // already seen every packet that gets this far.
    if (!packet || packet->getType() != Packet::TYPE_RTP) return;
    PacketRtp rtp(packet->buffer, packet->length);
    if (rtp.parseHeader() < 0) return;

    bool fastUpdate = false;
    bool queued = false;
    {
        // Assembly runs under the queue lock. That lock also guards m_lastSequence and the
        // discarding state that onDirectionChanged resets.
        std::lock_guard<std::mutex> g(m_frameQueueLock);
        const AssemblyResult r = assembleFrame(rtp.sequenceNumber, rtp.timestamp, rtp.marker, packet->buffer,
                                               packet->length);
        fastUpdate = r.fastUpdate;
        queued = r.queued;
    }
    // The decoder and the medium are called without the queue lock.
    if (queued) {
        // The decoder reference is copied under m_decoderLock and used after that lock is
        // released, so notifyPacketQueued runs with no handler lock held.
        UniRef<VideoDecoder> decoder;
        {
            std::lock_guard<std::mutex> g(m_decoderLock);
            decoder = m_decoder;
        }
        if (decoder) decoder->notifyPacketQueued();
    }
    // The fast update request reaches the medium outside every handler lock.
    if (fastUpdate) requestFastUpdate();
}

MediumHandlerV::AssemblyResult MediumHandlerV::assembleFrame(uint16_t seq, uint32_t ts, bool marker,
                                                             const uint8_t* data, int length) {
    AssemblyResult r;
    const char* name = nameC();
    const int last = m_lastSequence;
    // The distance from the previous sequence number, modulo 65536. The first packet after a reset
    // counts as 1. Example: last 65535 and seq 0 give 1 (no gap); last 10 and seq 12 give 2.
    const int delta = last < 0 ? 1 : (int(seq) - last + kSequenceModulo) % kSequenceModulo;
    m_lastSequence = seq;
    const bool gap = delta != 1;
    if (gap) r.fastUpdate = true;
    // A new frame is any timestamp that differs from the one last appended to the frame queue.
    const bool newFrame = ts != m_frameTimestamp;

    // While discarding, a marker packet ends the damaged frame and is itself dropped. Otherwise
    // only an in-order packet carrying a new timestamp restarts acceptance, and that packet is
    // then assembled normally.
    if (m_discarding) {
        if (marker) {
            m_log->debug("%s: Frame change detected (RTP marker found). Next packets will be accepted.", name);
            m_discarding = false;
            return r;
        }
        if (delta != 1 || !newFrame) return r;
        m_log->debug("%s: Frame change detected (different RTP TS found). Start accepting packets.", name);
        m_discarding = false;
    }

    if (gap) {
        m_rxFaultLog.warn(m_log, "%s: Gap in sequence number: current=%d, last good=%d.", name, int(seq), last);
        // Any gap abandons the partly built frame.
        m_frameQueue->clear();
        // One lost packet right before a new frame was most likely the old
        // frame's last one: the new frame is still whole.
        if (!(newFrame && delta == 2)) {
            m_log->debug("%s: Packets will be discarded up to the next end of frame.", name);
            m_discarding = true;
            return r;
        }
    }

    // Order matters. A packet of the current frame, or a marker packet, is appended first so it
    // travels with its frame. The first packet of a new frame without a marker flushes the old
    // frame before starting the new one. Example: a marker on a new timestamp is appended and then
    // moved as a one-packet frame.
    bool dropped = false;
    if (marker || !newFrame) dropped |= !appendToFrame(data, length, ts, "before");
    if (marker || newFrame) {
        if (!moveFrameToDecoder(r.queued)) dropped = true;
    }
    if (!marker && newFrame) dropped |= !appendToFrame(data, length, ts, "after");

    // Any failure trims the decoder queue back to its first frame, discards packets until the next
    // frame boundary and asks the peer for an intra picture.
    if (dropped) {
        m_rxDropLog.warn(m_log, "%s: Emptying decoder queue.", name);
        m_decoderQueue->trimToFirstFrame();
        m_discarding = true;
        r.fastUpdate = true;
    }
    return r;
}

bool MediumHandlerV::appendToFrame(const uint8_t* data, int length, uint32_t ts, const char* copy) {
    // The timestamp is recorded even when the push fails, so the next newFrame test compares
    // against this packet.
    m_frameTimestamp = ts;
    if (m_frameQueue->push(data, length)) return true;
    m_rxDropLog.warn(m_log, "%s: Current frame RTP queue saturation. Dropping frame (%s frame copy).", nameC(), copy);
    m_frameQueue->clear();
    return false;
}

bool MediumHandlerV::moveFrameToDecoder(bool& queued) {
    const int packets = m_frameQueue->getPacketCount();
    // An empty frame queue counts as success, with nothing queued.
    if (packets == 0) return true;
    const int freePlaces = m_decoderQueue->getMaxPackets() - m_decoderQueue->getPacketCount();
    // Room for the whole frame, in both packets and bytes, is checked first, so a frame normally
    // reaches the decoder whole or not at all.
    if (freePlaces < packets || m_decoderQueue->getAvailableSize() < m_frameQueue->getContentSize()) {
        m_rxDropLog.warn(m_log, "%s: Decoder queue saturation. Dropping frame.", nameC());
        m_frameQueue->clear();
        return false;
    }
    uint8_t* buffer = m_packetBuffer.get();
    while (m_frameQueue->getPacketCount() > 0) {
        // Each packet passes through the fixed buffer of kDecoderPacketBuffer bytes. A negative
        // length means the packet did not fit.
        const int n = m_frameQueue->pop(buffer, kDecoderPacketBuffer);
        if (n < 0) {
            m_rxDropLog.error(m_log, "%s: Decoder packet buffer not large enough. Emptying frame packets queue.",
                              nameC());
            m_frameQueue->clear();
            return false;
        }
        if (!m_decoderQueue->push(buffer, n)) {
            m_rxDropLog.warn(m_log, "%s: Decoder queue saturation. Dropping input video packets.", nameC());
            m_frameQueue->clear();
            return false;
        }
        // Set as soon as any packet reaches the decoder queue, even if a later push fails.
        queued = true;
    }
    return true;
}

// ------------------------------------------------------- requests to peer

void MediumHandlerV::requestFastUpdate() {
    m_log->info("%s: REQUESTED FAST UPDATE.", nameC());
    if (m_medium) m_medium->requestFastUpdate();
}

void MediumHandlerV::requestVideoFormat(int width, int height, int fpsNum, int fpsDen) {
    // The fps value is used for the log only: a zero denominator logs 0.0, and both numbers go to
    // the medium unchanged.
    const double fps = fpsDen != 0 ? double(fpsNum) / double(fpsDen) : 0.0;
    m_log->info("%s: REQUESTED VIDEO FORMAT %dx%d@%.1f %s.", nameC(), width, height, fps, m_presentation ? "S" : "T");
    if (m_medium)
        m_medium->requestVideoFormat(m_medium->getLastRxPayloadType(), width, height, !m_presentation, fpsNum, fpsDen);
}

// ------------------------------------------------------------------- FEC

void MediumHandlerV::onFecStart(int mode, int windowLow, int windowHigh, int interleave) {
    MediumHandler::onFecStart(mode, windowLow, windowHigh, interleave);
    if (isFecTxDebug()) {
        m_log->warn("%s: FEC(%s): [TX DEBUG] Ignoring FEC START request (%s %d %d %d).", nameC(),
                    TlcMedium::getFecModeName(getFecMode()), TlcMedium::getFecModeName(mode), windowLow, windowHigh,
                    interleave);
        return;
    }
    // Only windowHigh is forwarded, along with fixed values. windowLow and interleave reach only
    // the base handler and the log.
    if (m_medium) m_medium->setFec(true, windowHigh, 1, -1.0);
}

void MediumHandlerV::onFecStop() {
    MediumHandler::onFecStop();
    if (isFecTxDebug()) {
        m_log->warn("%s: FEC(%s): [TX DEBUG] Ignoring FEC STOP request.", nameC(),
                    TlcMedium::getFecModeName(getFecMode()));
        return;
    }
    if (m_medium) m_medium->setFec(false, 0, 0, -1.0);
}

void MediumHandlerV::toggleFecTxDebug() {
    UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr;
    FECHandler* fec = session ? session->getFecHandler() : nullptr;
    const char* mode = TlcMedium::getFecModeName(getFecMode());
    // Toggles on the FEC handler's current send state. A session without a handler counts as not
    // sending.
    if (!fec || !fec->isSending()) {
        m_log->warn("%s: FEC(%s): [TX DEBUG] Start sending FEC.", nameC(), mode);
        if (m_medium) m_medium->setFec(true, 10, 1, -1.0);
    } else {
        m_log->warn("%s: FEC(%s): [TX DEBUG] Stop sending FEC.", nameC(), mode);
        m_medium->setFec(false, 0, 0, -1.0);
    }
}

void MediumHandlerV::toggleFecRxDebug() {
    UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr;
    FECHandler* fec = session ? session->getFecHandler() : nullptr;
    const char* mode = TlcMedium::getFecModeName(getFecMode());
    // A receive mode of MODE_UNKN, or no handler at all, counts as FEC off, so this call asks the
    // session to start FEC.
    if (!fec || fec->getReceiveMode() == FECHandler::MODE_UNKN) {
        m_log->warn("%s: FEC(%s): [RX DEBUG] Requesting FEC START.", nameC(), mode);
        if (session) session->startFec();
    } else {
        m_log->warn("%s: FEC(%s): [RX DEBUG] Requesting FEC STOP.", nameC(), mode);
        session->stopFec();
    }
}

// ------------------------------------------------ direction and proposals

void MediumHandlerV::onDirectionChanged(uint32_t flags) {
    const bool rx = (flags & TLC_MEDIUM_DIR_RX) != 0;
    const bool tx = (flags & TLC_MEDIUM_DIR_TX) != 0;
    // Evaluated before the base handler takes the new flags. When reception is switched on while
    // isReceiving() still reports off, the decoder is told a new stream begins.
    if (!isReceiving() && rx) {
        std::lock_guard<std::mutex> g(m_decoderLock);
        if (m_decoder) m_decoder->setNewStream();
    }
    MediumHandler::onDirectionChanged(flags);
    // Without reception, the half-built frame is cleared and the decoder shows a black frame.
    if (!rx) {
        {
            std::lock_guard<std::mutex> g(m_frameQueueLock);
            m_frameQueue->clear();
        }
        std::lock_guard<std::mutex> g(m_decoderLock);
        if (m_decoder) m_decoder->showBlackFrame();
    }
    // Without sending, sequence tracking restarts, so the next received packet is taken as in
    // order; the start notice flag is also cleared.
    if (!tx) {
        {
            std::lock_guard<std::mutex> g(m_frameQueueLock);
            m_lastSequence = -1;
        }
        m_startNotified.store(false);
    }
}

void MediumHandlerV::onProposalRejected(int rejected, int retriable) {
    // A rejected or retriable direction or outgoing capability ends an allowed presentation before
    // the base handler processes the rejection.
    const int presentationElements = TlcMedium::ELEM_DIRECTION | TlcMedium::ELEM_CAPABILITY_OUT;
    if (m_presentation && m_callHandler && ((rejected | retriable) & presentationElements) &&
        m_callHandler->isPresentationAllowed())
        m_callHandler->endPresentation(true);
    MediumHandler::onProposalRejected(rejected, retriable);
}

void MediumHandlerV::setActive(bool active) {
    // With a call handler, the call's primary state replaces the argument for both the base
    // handler and the decoder.
    const bool primary = m_callHandler ? m_callHandler->isPrimary() : active;
    MediumHandler::setActive(primary);
    std::lock_guard<std::mutex> g(m_decoderLock);
    if (m_decoder) m_decoder->setActive(primary);
}

UniRef<PacketZIDWriterV3> MediumHandlerV::getRecordingWriterIn() {
    return m_callHandler ? MediumCallLink::getRecordingWriter(*m_callHandler, m_type, true) : nullptr;
}

UniRef<PacketZIDWriterV3> MediumHandlerV::getRecordingWriterOut() {
    return m_callHandler ? MediumCallLink::getRecordingWriter(*m_callHandler, m_type, false) : nullptr;
}

// ------------------------------------------------------ decoder callbacks

void MediumHandlerV::onDecoderResolutionChanged(int width, int height) {
    m_log->info("%s: Video decoder resolution changed to %dx%d.", nameC(), width, height);
    // Without a core the change is only logged. Presentation and people video report through
    // different core notifications.
    if (!m_core) return;
    if (m_presentation)
        m_core->notifyH239DecoderResolution(m_lineIndex, width, height);
    else
        m_core->notifyVideoDecoderResolution(m_lineIndex, width, height);
}

void MediumHandlerV::onConferenceMetadata(const UniStr& text) {
    // The metadata text itself is logged only at debug level.
    if (m_log->isDebugEnabled())
        m_log->debug("%s: Received conference metadata: %s", nameC(), text.c_str());
    else
        m_log->info("%s: Received conference metadata.", nameC());
}

void MediumHandlerV::onFrameDecoded(int codecValue, int failed, int width, int height, int frameType) {
    // Decoded frames are counted into the receive record under the statistics lock.
    std::lock_guard<std::mutex> g(m_statsLock);
    countFrame(m_rxStats, codecValue, failed, width, height, frameType);
}

UniRef<Capability> MediumHandlerV::findInputCapability(int payloadType) {
    return m_medium ? m_medium->findCapabilityByPayloadType(payloadType) : nullptr;
}

UniRef<PacketsQRTP> MediumHandlerV::getDecoderQueue() const { return m_decoderQueue; }
