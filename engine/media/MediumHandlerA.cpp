/*
 * Turns the received RTP audio of one call line into PCM for a per-line capturer, and sets up the
 * audio side of the call. Each packet goes from onRtpPacket through decodeAudioPacket: G.711 A-law
 * or µ-law, or G.722.1 Annex C with concealment of short gaps, or the RFC 2833 handler for
 * telephone events. The decoded PCM goes to the DSP analyser and then to the capturer, which the
 * media manager knows by line index. The capturer is swapped under m_capturerLock with
 * m_dispatchLock nested inside, so a dispatch never sees it change midway. The constructor builds
 * the decoders and the thread, onStateChanged starts the thread on VALID and tears it down on any
 * other state, and the destructor detaches the line from the media manager.
 */
#include "engine/media/MediumHandlerA.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "base/streams/ArcHandler.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "codec/audio/AudioProducerDTMF.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/DecoderG711.h"
#include "codec/audio/DecoderG7221C.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/EncoderG711.h"
#include "codec/audio/EncoderG7221.h"
#include "codec/audio/G7221FrameCore.h"
#include "codec/zid/PacketZIDWriterV3.h"
#include "codec/audio/UniWav.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerADevices.h"
#include "engine/media/MediumHandlerCallLink.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "telephony/capabilities/CapabilityAudio.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/call/RFC2833Handler.h"

namespace {

// Guards g_coreFactory, which makeCore and setCoreFactory may reach from different threads.
std::mutex g_coreLock;
MediumHandlerA::CoreFactory g_coreFactory;

const char* orderName(int swapped) { return swapped ? "SWAPPED" : "STANDARD"; }

// Throttled counters log on the 1st, 101st, 201st ... occurrence.
bool isLoggedCount(int count) { return (count - 1) % MediumHandlerA::kLogEvery == 0; }

}  // namespace

// Uses the installed factory when one is set, else G7221FrameCore::create; the lock keeps a
// concurrent setCoreFactory from replacing the function during the call.
std::unique_ptr<G7221FrameCore> MediumHandlerA::makeCore(int frameSamples) {
    std::lock_guard<std::mutex> g(g_coreLock);
    return g_coreFactory ? g_coreFactory(frameSamples) : G7221FrameCore::create(frameSamples);
}

// An empty function brings back the default creation; only cores made after this call are
// affected.
void MediumHandlerA::setCoreFactory(CoreFactory factory) {
    std::lock_guard<std::mutex> g(g_coreLock);
    g_coreFactory = std::move(factory);
}

MediumHandlerA::MediumHandlerA(TlcMedium* medium)
    : MediumHandler(medium, "MediumHandlerA"),
      m_pcmFifo(kPcmFifoBytes),
      m_frames(kFrameQueueMax, kFrameQueueBytes, true) {
    // The analyser starts at 32000 Hz; decodeAudioPacket moves it to each stream's rate when the
    // capturer changes.
    m_dsp = UniRef<AudioDSP>(new AudioDSP(32000));
    // Without a controller m_rfc2833 stays null, and telephone-event packets are then logged as a
    // fault with err=-1.
    if (m_callHandler) m_rfc2833 = MediumCallLink::getRFC2833Handler(*m_callHandler);
    m_decoderA = UniRef<DecoderG711A>(new DecoderG711A());
    m_decoderU = UniRef<DecoderG711U>(new DecoderG711U());
    m_pcm.reset(new uint8_t[kPcmBufferBytes]());
    // m_decoderC is still null here, so this call creates it; the later calls only change its byte
    // swap, and onInputCapabilityChanged relies on it existing.
    setDecoderByteOrder();
    m_dtmf = UniRef<AudioProducerDTMF>(new AudioProducerDTMF(8000));
    m_frameIn.reset(new int16_t[DecoderG7221C::kFrameSamples]());
    // Built but not started; onStateChanged starts it once the medium becomes VALID.
    m_thread = UniRef<UniThread>(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL));
    m_thread->setName("MediumHandlerA");
}

void MediumHandlerA::stop() {
    // The base stops the medium's callbacks before the thread and the renderer thread are stopped.
    MediumHandler::stop();
    if (m_thread) m_thread->stop(true);
    if (UniRef<MediumHandlerARenderer> renderer = getRenderer()) renderer->stopThread();
}

MediumHandlerA::~MediumHandlerA() {
    // stop again, which the base keeps idempotent, so a handler whose last release already stopped
    // it is not harmed.
    stop();
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) {
        mm->setLineEncoder(m_lineIndex, nullptr);
        mm->clearLineDecoderLink(m_lineIndex);
    }
    // The listener is cleared along with disabling, so no onAudioBlock reaches this object while
    // it is destroyed.
    m_dsp->setEnabled(false);
    m_dsp->setListener(nullptr);
    if (m_dspDisplay) m_dspDisplay->reset();
    destroyRenderer();
    destroyCapturer();
}

void MediumHandlerA::setClock(std::function<uint32_t()> clock) { m_clock = std::move(clock); }

// An empty test clock falls back to the system time.
uint32_t MediumHandlerA::nowMs() const { return m_clock ? m_clock() : UniTime::currentTimeMillis(); }

void MediumHandlerA::waitMs(int ms) {
    std::unique_lock<std::mutex> lk(m_wakeMutex);
    // The wait is at least 1 ms, so zero or a negative value does not spin; wake and
    // setStopRequested end it early.
    m_wakeCv.wait_for(lk, std::chrono::milliseconds(std::max(ms, 1)));
}

void MediumHandlerA::wake() {
    { std::lock_guard<std::mutex> g(m_wakeMutex); }
    m_wakeCv.notify_all();
}

void MediumHandlerA::setStopRequested(bool stop) {
    {
        std::lock_guard<std::mutex> g(m_wakeMutex);
        // The stop flag changes under the same mutex waitMs waits on, so a waiter cannot miss it.
        Runnable::setStopRequested(stop);
    }
    m_wakeCv.notify_all();
}

UniRef<RFC2833Handler> MediumHandlerA::rfc2833() { return m_rfc2833; }

UniStr MediumHandlerA::getName() {
    const UniStr base = MediumHandler::getName();
    if (!m_testMode.load()) return base;
    // In test mode the name shows "[TEST INIT]" until m_testInitialised is set, which
    // setAudioTestMode resets.
    return UniStr((std::string(m_testInitialised ? "[TEST MODE] " : "[TEST INIT]") + base.c_str()).c_str());
}

int32_t MediumHandlerA::getPreferredClass(int index) {
    static constexpr int32_t kOrder[] = {CAPCLASS_G7221C, CAPCLASS_G7221, CAPCLASS_AMR,
                                         CAPCLASS_G7231 | CAPCLASS_G728 | CAPCLASS_G729,
                                         CAPCLASS_G722, CAPCLASS_G711A, CAPCLASS_G711U};
    // Ranks 0 to 6, from G.722.1/C down to G.711 µ-law; rank 3 accepts any of three classes in one
    // mask, and any other index gives 0.
    return index >= 0 && index < 7 ? kOrder[index] : 0;
}

UniRef<PacketZIDWriterV3> MediumHandlerA::getRecordingWriterIn() {
    // Null when there is no controller.
    return m_callHandler ? MediumCallLink::getRecordingWriter(*m_callHandler, TlcMedium::AUDIO, true) : nullptr;
}

UniRef<PacketZIDWriterV3> MediumHandlerA::getRecordingWriterOut() {
    return m_callHandler ? MediumCallLink::getRecordingWriter(*m_callHandler, TlcMedium::AUDIO, false) : nullptr;
}

// ---------------------------------------------------------------- state

void MediumHandlerA::onStateChanged(int state) {
    // The base handles the state first; VALID starts the thread only if it is not running yet.
    MediumHandler::onStateChanged(state);
    if (state == TlcMedium::VALID) {
        if (!m_thread->isRunning()) m_thread->start();
        return;
    }
    // Any state other than VALID drops the renderer and the capturer before stopping the thread.
    destroyRenderer();
    destroyCapturer();
    m_thread->stop(true);
}

void MediumHandlerA::onOutputCapSetChanged(CapSet* set) {
    // The same test as the base's: a negotiation that already closed with
    // sending takes the set now, telephone events included.
    if (!isSending() && !getCurrentOutputCapability() && m_medium && !m_medium->isProposedDirectionSending() &&
        !(m_medium->getDirection() & TLC_MEDIUM_DIR_TX)) {
        MediumHandler::onOutputCapSetChanged(set);  // delays it
        return;
    }
    // No RFC 2833 member in the set, or no set at all, disables telephone events with -1.
    UniRef<Capability> events = set ? set->getByClass(CAPCLASS_UI_RFC2833) : nullptr;
    if (!events) {
        m_rfc2833PayloadType.store(-1);
        m_log->info("%s: [RFC2833] No output capability. Disabling.", getName().c_str());
    } else {
        const int pt = events->getPayloadType();
        m_rfc2833PayloadType.store(pt);
        // A negative type is an error; 0 to 95 lies outside the dynamic range 96 to 127 and draws
        // a warning, but it is still stored and used.
        if (pt < 0)
            m_log->error("%s: [RFC2833] Invalid output capability. Disabling.", getName().c_str());
        else if (pt <= 95)
            m_log->warn("%s: [RFC2833] Output payload type changed to invalid value %d.", getName().c_str(), pt);
        else
            m_log->info("%s: [RFC2833] Output payload type changed to %d.", getName().c_str(), pt);
    }
    MediumHandler::onOutputCapSetChanged(set);
}

void MediumHandlerA::onOutputCapabilityChanged(Capability* capability) {
    // The encoder is set up for the new capability before the base handles the change.
    setupEncoder(capability);
    MediumHandler::onOutputCapabilityChanged(capability);
}

// -------------------------------------------------------- receive side

void MediumHandlerA::setDecoderByteOrder() {
    // A byte order the decoder has already detected from the stream wins over the remote
    // endpoint's product rule.
    if (m_decoderC) {
        const int detected = m_decoderC->getDetectedByteOrder();
        if (detected != -1) {
            m_log->info("%s: G.722.1/C decoder byte order already set to %s.", getName().c_str(), orderName(detected));
            return;
        }
    }
    const UniStr product = m_callHandler ? m_callHandler->getRemoteProductId() : UniStr();
    const UniStr version = m_callHandler ? m_callHandler->getRemoteVersionId() : UniStr();
    // -1 means the endpoint is unknown and 0 means swapped; for example rule 0 gives swapped=1,
    // logged as "SWAPPED", while -1 gives STANDARD.
    const int rule = CodecG7221C::getByteSwapForProduct(product.c_str(), version.c_str());
    if (rule == -1)
        m_log->warn("%s: Remote endpoint info unavailable. Setting G.722.1/C decoder byte order to STANDARD.",
                    getName().c_str());
    else
        m_log->info("%s: Setting G.722.1/C decoder byte order to %s.", getName().c_str(), orderName(rule == 0));
    const int swapped = rule == 0 ? 1 : 0;
    // The first call, from the constructor, creates the decoder at 48000 with this order; later
    // calls only change its swap.
    if (m_decoderC)
        m_decoderC->setByteSwap(swapped);
    else
        m_decoderC = UniRef<DecoderG7221C>(
            new DecoderG7221C(nullptr, 48000, swapped, makeCore(DecoderG7221C::kFrameSamples)));
}

void MediumHandlerA::onInputCapabilityChanged(Capability* capability) {
    MediumHandler::onInputCapabilityChanged(capability);
    if (!capability) {
        // With no input class, received packets are decoded only when their payload type is 0 or
        // 8.
        m_inputClass.store(0);
        return;
    }
    m_inputClass.store(capability->getClass());
    const int rate = capability->getClockRate();
    // A clock rate below 1 becomes 8000, and below, a frame rate below 1 becomes 50 (20 ms
    // frames); the gap concealment divides by both.
    m_inputClockRate.store(rate < 1 ? 8000 : rate);
    if (capability->getMediaType() == CAPMEDIA_AUDIO) {
        const auto* audio = dynamic_cast<const CapabilityAudio*>(capability);
        const int fps = audio ? audio->getFramesPerSecond() : -1;
        m_inputFramesPerSecond.store(fps < 1 ? 50 : fps);
    }
    if (capability->getClass() != CAPCLASS_G7221C) return;
    // The maximum is in units of 100 bit/s: 240 gives 24000; any other value leaves the decoder's
    // bitrate as it was.
    switch (capability->getMaxBitrate()) {
        case 240: m_decoderC->setBitrate(24000); break;
        case 320: m_decoderC->setBitrate(32000); break;
        case 480: m_decoderC->setBitrate(48000); break;
        default: break;
    }
    // Run again now that the remote endpoint may be known; a byte order already detected is kept.
    setDecoderByteOrder();
}

void MediumHandlerA::onRtpPacket(RtpSession* session, Packet* packet, uint32_t timeMs) {
    // Packets on hold are dropped before the base tracks them.
    if (m_callHandler && m_callHandler->isOnHold()) return;
    MediumHandler::onRtpPacket(session, packet, timeMs);
    if (!packet || packet->getType() != Packet::TYPE_RTP) return;
    PacketRtp rtp(packet->buffer, packet->length);
    if (rtp.parse() < 0) return;
    // With telephone events as the input class, the whole packet goes to the RFC 2833 handler and
    // no audio is decoded.
    if (m_inputClass.load() == CAPCLASS_UI_RFC2833) {
        const int rc = m_rfc2833 ? m_rfc2833->onRtpPacket(packet->buffer, packet->length) : -1;
        if (rc != 0)
            m_rxFaultLog.error(m_log, "%s: [RFC2833] Failed to decode packet (err=%d).", getName().c_str(), rc);
        return;
    }
    decodeAudioPacket(rtp);
}

void MediumHandlerA::logUndecodable(const PacketRtp& packet, int length) {
    // Logged on the 1st, 101st, 201st occurrence and so on, and then only when the limiter admits
    // it.
    const int n = ++m_undecodable;
    if (isLoggedCount(n) && m_rxFaultLog.admit())
        m_log->warn("%s: Could not decode RTP audio payload in #%d (%d bytes) (%d times, logged every 100).",
                    getName().c_str(), static_cast<int>(packet.sequenceNumber), length, n);
}

int MediumHandlerA::decodeAnnexC(const PacketRtp& packet, int concealFrames, uint8_t* out) {
    int produced = 0;
    // Concealment frames come first; only the calls that returned more than 0 add output, and each
    // stays within kPcmBufferBytes.
    for (int i = 0; i < concealFrames && produced + kAnnexCFrameBytes <= kPcmBufferBytes; ++i) {
        const int r = m_decoderC->decodeFrame(nullptr, out + produced, DecoderAudio::FLAG_CONCEAL);
        if (r > 0) produced += kAnnexCFrameBytes;
    }
    const uint8_t* payload = packet.getPayload();
    const int length = packet.getPayloadLength() - (packet.padding ? packet.paddingLength : 0);
    const int frame = m_decoderC->getInputFrameSize(payload);
    // A frame size below 1, or no payload, leaves only the concealed audio.
    if (frame < 1 || !payload) return produced;
    int pos = 0;
    while (pos + frame <= length && produced + kAnnexCFrameBytes <= kPcmBufferBytes) {
        bool frameError = false;
        const bool switched = m_decoderC->decodeWithByteOrderDetection(payload + pos, out + produced, &frameError);
        // What the decoder could not fill goes out as silence, never as
        // what the buffer held before.
        if (frameError || !m_decoderC->lastPacketWrittenToOut()) std::memset(out + produced, 0, kAnnexCFrameBytes);
        if (switched)
            m_log->warn("%s: Heuristics detected incorrect G.722.1/C byte-order in #%d (total=%d). Switching dec+enc "
                        "to: %s.",
                        getName().c_str(), static_cast<int>(packet.sequenceNumber), 0,
                        orderName(m_decoderC->getByteSwap()));
        pos += frame;
        produced += kAnnexCFrameBytes;
    }
    // A trailing part of a frame is not audio we can play. A packet that
    // gave nothing at all is counted once, by the caller.
    if (pos < length && produced > 0 && produced + kAnnexCFrameBytes <= kPcmBufferBytes)
        logUndecodable(packet, length);
    return produced;
}

void MediumHandlerA::decodeAudioPacket(const PacketRtp& packet) {
    const int seq = packet.sequenceNumber;
    const int pt = packet.payloadType;
    const uint32_t ts = packet.timestamp;
    const int64_t ssrc = packet.ssrc;
    // m_lastSeq below 0 means no packet has been seen yet.
    const bool first = m_lastSeq < 0;
    const bool newSsrc = !first && ssrc != m_lastSsrc;
    // 16-bit modular distance: 65535 -> 0 is the next packet.
    const int step = first ? 0 : static_cast<int16_t>(static_cast<uint16_t>(seq - m_lastSeq));
    const bool gap = !first && std::abs(step) > kMaxSequenceGap;
    const bool ptChanged = m_lastPt >= 0 && pt != m_lastPt;
    // A new stream gets no concealment; the branch only logs the reason.
    const bool newStream = first || newSsrc || packet.marker || gap || ptChanged;
    int conceal = 0;
    if (newStream) {
        const UniStr name = getName();
        if (first || newSsrc)
            m_log->info("%s_RX: New audio stream detected in #%d.", name.c_str(), seq);
        else if (gap)
            m_rxFaultLog.warn(m_log, "%s_RX: RTP gap (%d..%d)=%d is too big (max_abs=%d). Assuming new audio stream.",
                              name.c_str(), m_lastSeq, seq, step, kMaxSequenceGap);
        if (ptChanged)
            m_log->info("%s_RX: RTP switched payload type from %d to %d in #%d.", name.c_str(), m_lastPt, pt, seq);
        if (packet.marker) m_log->info("%s_RX: Audio stream marker is set in #%d.", name.c_str(), seq);
    } else if (step >= 2 && step <= 4) {
        const int rate = m_inputClockRate.load();
        uint32_t missing = 0;
        // A rate of at least 1000 keeps rate/1000 from being zero.
        if (std::abs(rate) >= 1000) {
            const uint32_t d = static_cast<uint32_t>(step);
            missing = ((ts - m_lastTimestamp) / d) * (d - 1) / static_cast<uint32_t>(rate / 1000);
        }
        const int fps = m_inputFramesPerSecond.load();
        if (missing <= static_cast<uint32_t>(kMaxConcealMs) && fps > 0) {
            const int frameMs = 1000 / fps;
            const int frames = frameMs > 0 ? static_cast<int>(missing) / frameMs : 0;
            if (frames < 1) {
                m_rxFaultLog.warn(m_log,
                                  "%s_RX: RTP gap (%d packets; %d millis). Cannot conceal (%d millis per frame).",
                                  getName().c_str(), step - 1, static_cast<int>(missing), frameMs);
            } else {
                m_log->info("%s_RX: RTP gap (%d packets; %d millis). Will try to conceal %d frames (%d millis).",
                            getName().c_str(), step - 1, static_cast<int>(missing), frames, frames * frameMs);
                conceal = frames;
            }
        }
    }
    // Kept for every packet, new streams included, so the next packet is compared with this one.
    m_lastSeq = seq;
    m_lastSsrc = ssrc;
    m_lastPt = pt;
    m_lastTimestamp = ts;

    const uint8_t* payload = packet.getPayload();
    const int length = std::max(0, packet.getPayloadLength() - (packet.padding ? packet.paddingLength : 0));
    const int inputClass = m_inputClass.load();
    uint8_t* out = m_pcm.get();
    int bytes = 0;
    int rate = 8000;
    // Only what fits the PCM buffer is decoded.
    const int g711Count = std::min(length, kPcmBufferBytes / 2);
    // The payload type decides first: PT 8 is A-law whatever the input
    // class, PT 0 is µ-law unless the input class is A-law.
    if (pt == 8 || inputClass == CAPCLASS_G711A) {
        bytes = CodecG711::decodeALaw(payload, reinterpret_cast<int16_t*>(out), g711Count);
    } else if (pt == 0 || inputClass == CAPCLASS_G711U) {
        bytes = CodecG711::decodeULaw(payload, reinterpret_cast<int16_t*>(out), g711Count);
    } else if (inputClass == CAPCLASS_G7221C) {
        bytes = decodeAnnexC(packet, conceal, out);
        rate = 32000;
    }

    // A packet that gave no PCM, with any codec, counts as undecodable.
    if (bytes <= 0) logUndecodable(packet, length);
    // The capturer is rebuilt whenever the stream's rate differs, for example between 8000 for
    // G.711 and 32000 for Annex C, and on the first packet, since no capturer reports 0.
    if (getCapturerSampleRate() != rate) {
        createCapturer(rate);
        m_dsp->setSampleRate(rate);
    }
    if (bytes > 0) {
        if (m_dsp->isEnabled()) m_dsp->addSamples(reinterpret_cast<const int16_t*>(out), bytes / 2);
        // Dispatch runs under m_dispatchLock, so createCapturer and destroyCapturer cannot swap
        // the capturer during it; with no capturer or no PCM the data counts as dropped.
        UniLockGuard<UniMutex> g(m_dispatchLock);
        if (m_capturer) {
            m_capturer->dispatch(out, bytes);
            return;
        }
    }
    const int n = ++m_dropped;
    if (isLoggedCount(n) && m_rxDropLog.admit())
        m_log->warn("%s: Dropping incoming audio data (%d times, logged every 100)", getName().c_str(), n);
}

int MediumHandlerA::getCapturerSampleRate() {
    UniLockGuard<UniMutex> g(m_capturerLock);
    // 0 when there is none, which makes the next packet create one.
    return m_capturer ? m_capturer->getSampleRate() : 0;
}

UniRef<MediumHandlerACapturer> MediumHandlerA::getCapturer() {
    UniLockGuard<UniMutex> g(m_capturerLock);
    return m_capturer;
}

void MediumHandlerA::createCapturer(int sampleRate) {
    // m_capturerLock is taken first and m_dispatchLock only around each swap. The old capturer is
    // removed from the media manager before the new one is registered, and it is released when old
    // leaves scope.
    UniLockGuard<UniMutex> g(m_capturerLock);
    MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr;
    UniRef<MediumHandlerACapturer> old;
    {
        UniLockGuard<UniMutex> d(m_dispatchLock);
        old = std::move(m_capturer);
    }
    if (old && mm) mm->setLineCapturer(m_lineIndex, nullptr);
    // Lines are named from 1, so line index 0 gives "MediumHandlerACapturer_Line1".
    const std::string name = "MediumHandlerACapturer_Line" + std::to_string(m_lineIndex + 1);
    UniRef<MediumHandlerACapturer> fresh(new MediumHandlerACapturer(name.c_str(), this, sampleRate));
    if (mm) mm->setLineCapturer(m_lineIndex, fresh.get());
    UniLockGuard<UniMutex> d(m_dispatchLock);
    m_capturer = std::move(fresh);
}

void MediumHandlerA::destroyCapturer() {
    UniLockGuard<UniMutex> g(m_capturerLock);
    UniRef<MediumHandlerACapturer> old;
    {
        UniLockGuard<UniMutex> d(m_dispatchLock);
        old = std::move(m_capturer);
    }
    if (!old) return;
    // The media manager is told only when there was a capturer.
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) mm->setLineCapturer(m_lineIndex, nullptr);
}

int MediumHandlerA::onAudioBlock(AudioDSP* analyser, const int16_t* samples, int count, const float* spectrum,
                                 int spectrumCount) {
    int peak = 0;
    for (int i = 0; i < count; ++i)
        if (std::abs(int(samples[i])) > std::abs(peak)) peak = samples[i];
    if (m_dspDisplay)
        m_dspDisplay->show(analyser ? analyser->getSampleRate() / 1000 : 0, samples, count, peak, spectrum,
                           spectrumCount);
    return 0;
}

void MediumHandlerA::setDspDisplay(bool on) {
    // The display is made on first use and reset at each switch, on or off.
    if (!m_dspDisplay) m_dspDisplay = UniRef<GuiAudioDSP>(new GuiAudioDSP());
    m_dspDisplay->reset();
    m_dsp->setListener(on ? this : nullptr);
    m_dsp->setEnabled(on);
}

void MediumHandlerA::setAudioTestMode(bool on) {
    m_log->info("%s: %s audio test mode.", getName().c_str(), on ? "Entering" : "Leaving");
    // Clearing the flag makes getName show "[TEST INIT]" until the test marks it initialised
    // again.
    m_testInitialised = false;
    m_testMode.store(on);
}

void MediumHandlerA::setAecRecorder(bool on) {
    m_log->info("%s: %s AEC recorder.", getName().c_str(), on ? "Starting" : "Stopping");
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) mm->setAECRecorder(on);
}

bool MediumHandlerA::isAecRecorderActive() {
    MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr;
    return mm && mm->isAECRecorderActive();
}

int MediumHandlerA::queueDtmfTones(const UniStr& text) {
    // The producer answers 0 for every character; what it can play (a known
    // tone) is what it took.
    int accepted = 0;
    // Empty text gives 0, and so does a null c_str, which ends the loop at once.
    for (const char* p = text.c_str(); p && *p; ++p) {
        m_dtmf->queueTone(*p, -1, 20, 1.0);
        accepted += AudioProducerDTMF::getToneIndex(*p) >= 0 ? 1 : 0;
    }
    return accepted;
}
