// The send side of the audio medium handler: encoder set-up, the line's
// render device, block processing (DTMF, test tone, hold sound), encoding
// and the paced sender.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/streams/ArcHandler.h"
#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "codec/audio/AudioProducerDTMF.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/CodecG711.h"
#include "codec/audio/DecoderG7221C.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/EncoderG711.h"
#include "codec/audio/EncoderG7221.h"
#include "codec/audio/G7221FrameCore.h"
#include "codec/audio/UniWav.h"
#include "engine/calls/CallHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerA.h"
#include "engine/media/MediumHandlerADevices.h"
#include "engine/core/VorlixApplication.h"
#include "engine/core/VorlixCore.h"
#include "rtp/PacketRtp.h"
#include "rtp/RtpSession.h"
#include "telephony/capabilities/CapabilityAudioG711.h"
#include "telephony/capabilities/CapabilityAudioG7221.h"
#include "telephony/capabilities/CapabilityAudioG7221C.h"
#include "telephony/call/RFC2833Handler.h"

namespace {

// Turns the byte-swap flag into the word used in the log lines.
const char* orderName(int swapped) { return swapped ? "SWAPPED" : "STANDARD"; }

// Case-insensitive suffix test; names shorter than four characters never count as WAV.
bool endsWithWav(const char* name) {
    const size_t n = std::strlen(name);
    return n >= 4 && strncasecmp(name + n - 4, ".wav", 4) == 0;
}

// The remote's frames-per-packet value of an output capability; -1 unknown.
int remoteFramesPerPacket(const Capability* c) {
    // The first cast that matches decides: G.711 gives its frames-per-packet value, both G.722.1
    // kinds their maximum; a null or other capability gives -1.
    if (const auto* g711 = dynamic_cast<const CapabilityAudioG711*>(c)) return g711->getFramesPerPacket();
    if (const auto* g7221 = dynamic_cast<const CapabilityAudioG7221*>(c)) return g7221->getMaxFramesPerPacket();
    if (const auto* annexC = dynamic_cast<const CapabilityAudioG7221C*>(c)) return annexC->getMaxFramesPerPacket();
    return -1;
}

}  // namespace

// ------------------------------------------------------------ set-up

void MediumHandlerA::setupEncoder(Capability* capability) {
    // The renderer is stopped and joined before the encoder lock is taken, because its thread
    // encodes under that lock and joining it while holding the lock could wait forever.
    destroyRenderer();
    UniLockGuard<UniMutex> g(m_encoderLock);
    // Cleared first so that a class with no encoder leaves the code at 0.
    setOutputCodecCode(0);
    MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr;
    const int cls = capability ? capability->getClass() : 0;
    m_outputClass.store(cls);
    // With a known remote value the result is the smaller of the two, e.g. ours 20 and remote 10
    // gives 10; an unknown remote (-1) keeps ours.
    auto limitFrames = [&](int ours) {
        const int remote = remoteFramesPerPacket(capability);
        if (remote > 0 && ours < remote)
            m_log->info("%s: Limiting encoder frames per packet to %d (max value supported by remote is %d).",
                        getName().c_str(), ours, remote);
        return remote > 0 ? std::min(remote, ours) : ours;
    };
    switch (cls) {
        case CAPCLASS_G711A:
        case CAPCLASS_G711U: {
            m_rtpClockRate.store(8000);
            m_captureRate.store(8000);
            createRenderer(8000);
            // A G.711 frame is 8 samples, 1 ms at 8000 Hz, so frames per packet counts
            // milliseconds: 20 frames make a 160-sample, 20 ms packet.
            m_samplesPerFrame.store(8);
            m_frameDurationUs.store(1000);
            m_framesPerPacket.store(limitFrames(kMaxG711FramesPerPacket));
            UniRef<EncoderAudio> encoder;
            if (cls == CAPCLASS_G711A) {
                setOutputCodecCode(fourCC('G', '7', '1', 'A'));
                m_encoderA = UniRef<EncoderAudio>(new EncoderG711A());
                encoder = m_encoderA;
            } else {
                setOutputCodecCode(fourCC('G', '7', '1', 'U'));
                m_encoderU = UniRef<EncoderAudio>(new EncoderG711U());
                encoder = m_encoderU;
            }
            if (mm) mm->setLineEncoder(m_lineIndex, encoder.get());
            break;
        }
        case CAPCLASS_G7221: {
            m_rtpClockRate.store(16000);
            m_captureRate.store(16000);
            createRenderer(16000);
            m_samplesPerFrame.store(EncoderG7221::kFrameSamples);
            m_frameDurationUs.store(20000);
            m_framesPerPacket.store(limitFrames(1));
            const auto* c = dynamic_cast<const CapabilityAudioG7221*>(capability);
            // A capability that is not G.722.1 gives 24000; only 24000 and 32000 get a codec code,
            // any other rate leaves 0.
            const int bitRate = c ? c->getMaxBitRate() : 24000;
            setOutputCodecCode(bitRate == 24000   ? fourCC('S', '7', '3', '2')
                               : bitRate == 32000 ? fourCC('S', '7', '2', '4')
                                                  : 0);
            // No G.722.1 decoder to take an order from.
            m_encoder7221 = UniRef<EncoderG7221>(
                new EncoderG7221(bitRate, CodecG7221Family::STANDARD, makeCore(EncoderG7221::kFrameSamples)));
            if (mm) mm->setLineEncoder(m_lineIndex, m_encoder7221.get());
            break;
        }
        case CAPCLASS_G7221C: {
            m_rtpClockRate.store(32000);
            m_captureRate.store(32000);
            createRenderer(32000);
            m_samplesPerFrame.store(EncoderG7221C::kFrameSamples);
            m_frameDurationUs.store(20000);
            m_framesPerPacket.store(limitFrames(1));
            const auto* c = dynamic_cast<const CapabilityAudioG7221C*>(capability);
            const int modes = c ? c->getSupportedModes() : 0;
            int bitRate = 48000;
            uint32_t code = 0;
            // The highest offered mode wins: 48k, then 32k, then 24k; with no mode the rate stays
            // 48000 and the code 0.
            if (modes & CapabilityAudioG7221C::MODE_48K) {
                code = fourCC('S', '1', '4', '3');
            } else if (modes & CapabilityAudioG7221C::MODE_32K) {
                bitRate = 32000;
                code = fourCC('S', '1', '4', '2');
            } else if (modes & CapabilityAudioG7221C::MODE_24K) {
                bitRate = 24000;
                code = fourCC('S', '1', '4', '1');
            }
            setOutputCodecCode(code);
            int swapped;
            // The order detected by the decoder from received packets comes first; otherwise the
            // product rule decides, where 0 means swapped and any other result, including -1 for
            // unknown remote data, means standard.
            const int detected = m_decoderC ? m_decoderC->getDetectedByteOrder() : -1;
            if (detected != -1) {
                swapped = detected;
                m_log->info("%s: Setting G.722.1/C encoder byte order from decoder to %s.", getName().c_str(),
                            orderName(swapped));
            } else {
                const UniStr product = m_callHandler ? m_callHandler->getRemoteProductId() : UniStr();
                const UniStr version = m_callHandler ? m_callHandler->getRemoteVersionId() : UniStr();
                const int rule = CodecG7221C::getByteSwapForProduct(product.c_str(), version.c_str());
                swapped = rule == 0 ? 1 : 0;
                if (rule == -1)
                    m_log->warn("%s: Remote endpoint info unavailable. Setting G.722.1/C encoder byte order to "
                                "STANDARD.",
                                getName().c_str());
                else
                    m_log->info("%s: Setting G.722.1/C encoder byte order to %s.", getName().c_str(),
                                orderName(swapped));
            }
            m_encoder7221C = UniRef<EncoderG7221C>(
                new EncoderG7221C(bitRate, swapped, makeCore(EncoderG7221C::kFrameSamples)));
            if (mm) mm->setLineEncoder(m_lineIndex, m_encoder7221C.get());
            break;
        }
        default: break;  // nothing to send
    }
    // The frame queue holds three packets' worth, e.g. 20 G.711 frames per packet gives 60 frames.
    m_frames.setMaxPackets(3 * m_framesPerPacket.load());
    // PCM buffered for the previous frame size is discarded.
    m_pcmFifo.clear();
    int pt = -1;
    if (capability) {
        pt = capability->getPayloadType();
        // A negative payload type falls back to the capability's default.
        if (pt < 0) pt = Capability::getDefaultPayloadType(capability);
    }
    m_outputPayloadType.store(pt);
    // Only a class other than 0 releases the sender from its waiting loop; wake makes it re-read
    // the new settings at once.
    if (cls != 0) m_capabilityKnown.store(true);
    wake();
}

// ------------------------------------------------------ render device

UniRef<MediumHandlerARenderer> MediumHandlerA::getRenderer() {
    UniLockGuard<UniMutex> g(m_dispatchLock);
    return m_renderer;
}

// The dispatch lock is recursive, so the nested destroyRenderer takes it again; the old thread is
// stopped before the new one starts.
void MediumHandlerA::createRenderer(int sampleRate) {
    UniLockGuard<UniMutex> g(m_dispatchLock);
    destroyRenderer();
    const std::string name = "MediumHandlerARenderer_Line" + std::to_string(m_lineIndex + 1);
    m_renderer = UniRef<MediumHandlerARenderer>(new MediumHandlerARenderer(name.c_str(), m_lineIndex, this, sampleRate));
    m_renderer->startThread();
    // Set only after the thread starts; blocks arriving before that are dropped by
    // processCapturedBlock.
    m_hasRenderer.store(true);
    if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) mm->setLineRenderer(m_lineIndex, m_renderer.get());
    // The hold sound is reloaded for the new rate and the DTMF producer set to the same rate, so
    // both match the blocks they write into.
    loadHoldSound(sampleRate);
    m_dtmf->setSampleRate(sampleRate);
}

void MediumHandlerA::destroyRenderer() {
    UniRef<MediumHandlerARenderer> old;
    {
        UniLockGuard<UniMutex> g(m_dispatchLock);
        // Moved out under the lock, so getRenderer returns null from here on; the thread is joined
        // only after the lock is released.
        old = std::move(m_renderer);
        m_hasRenderer.store(false);
        if (old)
            if (MediaManager* mm = m_core ? m_core->getMediaManager() : nullptr) mm->setLineRenderer(m_lineIndex, nullptr);
    }
    // The render thread never takes the dispatch lock: waiting for it here
    // cannot deadlock.
    if (old) old->stopThread();
}

void MediumHandlerA::loadHoldSound(int sampleRate) {
    UniLockGuard<UniMutex> g(m_holdLock);
    // A sound already at this rate is kept together with its play position.
    if (m_holdSound && m_holdSound->getSampleRate() == sampleRate) return;
    m_holdSound.reset();
    VorlixApplication* app = m_core ? m_core->getApplication() : nullptr;
    // Without an application there is no archive either, so the fallback name only reaches the
    // error log below.
    const UniStr name = app ? app->getOnHoldSound() : UniStr("wav/onhold.wav");
    UniRef<ArcHandler> archive(app ? app->getResourceArchive() : nullptr);
    if (!archive) {
        m_log->error("Cannot get default ArcHandler for audio playback test (\"%s\").", name.c_str());
        return;
    }
    UniRef<UniWav> sound;
    // WAV resources are decoded and brought to mono 16-bit; any other name is read as raw 16-bit
    // mono PCM at 8000 Hz.
    if (endsWithWav(name.c_str())) {
        UniRef<Reader> reader(archive->open(name.c_str()));
        if (!reader) {
            m_log->error("Cannot find resource for audio playback test (\"%s\").", name.c_str());
            return;
        }
        UniRef<DecoderWAV> decoder(new DecoderWAV(reader.get()));
        sound = UniRef<UniWav>(new UniWav(decoder.get(), -1));
        if (!sound->isValid() || decoder->getSampleRate() <= 0) {
            m_log->error("Cannot decode WAV file for audio playback test (\"%s\").", name.c_str());
            return;
        }
        if (sound->getChannels() == 2) sound = UniRef<UniWav>(sound->toMono());
        if (sound && sound->getBitsPerSample() == 8) sound = UniRef<UniWav>(sound->to16Bit());
    } else {
        int64_t size = archive->getSize(name.c_str());
        if (size < 1) {
            m_log->error("Cannot find resource (\"%s\").", name.c_str());
            return;
        }
        // An odd size is rounded up to whole samples, e.g. 16001 bytes gives an 8001-sample
        // buffer.
        if (size % 2) {
            m_log->warn("Odd number of bytes in audio PCM resource \"%s\".", name.c_str());
            ++size;
        }
        sound = UniRef<UniWav>(new UniWav(static_cast<int>(size / 2), 8000, 1, 16));
        if (!sound->getData()) {
            m_log->error("Cannot get memory buffer for resource \"%s\".", name.c_str());
            return;
        }
        const int rc = archive->readResource(name.c_str(), sound->getData(), sound->getDataSize());
        // A read error is only logged; the sound still goes on to the checks below.
        if (rc != ArcHandler::AHR_NO_ERROR)
            m_log->error("Error %s loading resource \"%s\".", ArcHandler::getErrorName(rc), name.c_str());
    }
    if (!sound || !sound->isValid() || sound->getSampleRate() <= 0) return;
    // Resampled to the line's rate, e.g. an 8000 Hz sound on a 32000 Hz line grows fourfold. The
    // old sound was already reset, so a failure here leaves no hold sound and hold plays silence.
    if (sound->getSampleRate() != sampleRate) {
        AudioResampler resampler(sound->getSampleRate(), sampleRate);
        const int in = sound->getNumSamples();
        UniRef<UniWav> out(new UniWav(resampler.getOutputSamples(in), sampleRate, 1, 16));
        if (!out->getData()) return;
        const int made = resampler.resample(reinterpret_cast<const int16_t*>(sound->getData()),
                                            reinterpret_cast<int16_t*>(out->getData()), in);
        if (made < 1) return;
        sound = out;
    }
    m_holdSound = sound;
    m_holdPosition = 0;
}

UniRef<UniWav> MediumHandlerA::getHoldSound() {
    UniLockGuard<UniMutex> g(m_holdLock);
    return m_holdSound;
}

// ---------------------------------------------------- block processing

void MediumHandlerA::fillTestTone(int16_t* block, int samples) {
    // The first block in test mode only resets the counter and passes unchanged; the tone starts
    // with the next block.
    if (!m_testInitialised) {
        m_testInitialised = true;
        m_testCounter = 0;
        return;
    }
    const int rate = m_captureRate.load();
    // At 8000 Hz the period is 40000 samples (5 s), of which the first 160 (20 ms) carry the tone
    // and the rest are silence.
    const int64_t period = int64_t(kTestToneFrames) * rate;
    for (int i = 0; i < samples; ++i) {
        const int64_t c = (m_testCounter + i) % period;
        block[i] = c < rate / 50 ? static_cast<int16_t>(32767 * std::sin(double(c) * 2513.2736 / rate)) : 0;
    }
    m_testCounter += samples;
}

void MediumHandlerA::fillHoldSound(int16_t* block, int samples) {
    UniLockGuard<UniMutex> g(m_holdLock);
    // Entering hold restarts the sound from its beginning.
    if (!m_wasOnHold) {
        m_wasOnHold = true;
        m_holdPosition = 0;
    }
    const int total = m_holdSound ? m_holdSound->getNumSamples() : 0;
    // Without a loaded sound, hold replaces the microphone with silence.
    if (total < 1) {
        std::fill(block, block + samples, int16_t(0));
        return;
    }
    const auto* sound = reinterpret_cast<const int16_t*>(m_holdSound->getData());
    // A sound shorter than the block repeats inside it.
    for (int i = 0; i < samples; ++i) {
        if (m_holdPosition >= total) m_holdPosition = 0;
        block[i] = sound[m_holdPosition++];
    }
}

void MediumHandlerA::processCapturedBlock(int16_t* block, int bytes) {
    // Blocks arriving while no renderer is set, as during a codec change, are dropped.
    if (!m_hasRenderer.load()) return;
    const int samples = bytes / 2;
    UniRef<RFC2833Handler> events = rfc2833();
    // In-band tones overwrite the microphone only while no RFC 2833 event is being sent, so a
    // digit does not go out both ways.
    if ((!events || !events->isSending()) && m_dtmf->isPlaying()) m_dtmf->read(block, bytes);
    // Test tone, then hold sound, each overwriting the block, so hold takes precedence.
    if (m_testMode.load()) fillTestTone(block, samples);
    if (m_callHandler && m_callHandler->isOnHold()) {
        fillHoldSound(block, samples);
    } else {
        UniLockGuard<UniMutex> g(m_holdLock);
        m_wasOnHold = false;
    }
    const int added = m_pcmFifo.write(block, bytes);
    // A partial write empties both the PCM FIFO and the frame queue, dropping buffered audio
    // rather than sending it late.
    if (added < bytes) {
        m_log->error("Fifo capturer PCM is saturated fifoSize=%d, num bytes=%d num added bytes=%ld, "
                     "samplesPerFrameOut_=%d captureSampleRate_=%d",
                     m_pcmFifo.getContentSize(), bytes, static_cast<long>(added), m_samplesPerFrame.load(),
                     m_captureRate.load());
        m_pcmFifo.clear();
        m_frames.clear();
        return;
    }
    encodeFrames();
}

void MediumHandlerA::encodeFrames() {
    UniLockGuard<UniMutex> g(m_encoderLock);
    const int samples = m_samplesPerFrame.load();
    const int bytes = 2 * samples;
    bool pushed = false;
    // Runs while a whole frame of PCM waits; with 8-sample G.711 frames one 160-byte, 10 ms block
    // yields 10 frames.
    while (m_pcmFifo.getContentSize() >= bytes && m_frames.getPacketCount() <= m_frames.getMaxPackets()) {
        m_pcmFifo.read(m_frameIn.get(), bytes);
        int n = 0;
        switch (m_outputClass.load()) {
            case CAPCLASS_G711A: n = CodecG711::encodeALaw(m_frameIn.get(), m_frameOut, samples, CodecG711::kClip); break;
            case CAPCLASS_G711U:
                n = CodecG711::encodeULaw(m_frameIn.get(), m_frameOut, samples, CodecG711::kClip,
                                          CodecG711::kULawBias);
                break;
            case CAPCLASS_G7221: n = m_encoder7221 ? m_encoder7221->encode(m_frameIn.get(), m_frameOut) : -1; break;
            case CAPCLASS_G7221C:
                if (!m_encoder7221C) {
                    n = -1;
                    break;
                }
                // Checked on every frame, so a byte order the decoder learns after set-up takes
                // effect at once.
                if (const int detected = m_decoderC ? m_decoderC->getDetectedByteOrder() : -1; detected != -1)
                    m_encoder7221C->setByteSwap(detected);
                n = m_encoder7221C->encode(m_frameIn.get(), m_frameOut);
                break;
            default: break;  // nothing is sent for this class
        }
        // A result of 0 queues nothing and counts as no error.
        if (n > 0) {
            if (!m_frames.push(m_frameOut, n)) {
                m_log->debug("Fifo encoded is saturated fifoSize=%d, num bytes=%d.", m_frames.getContentSize(), n);
                m_pcmFifo.clear();
                m_frames.clear();
                break;
            }
            pushed = true;
        } else if (n < 0) {
            m_log->error("%s: Audio encoder failed encoding frame.", getName().c_str());
        }
    }
    // The sender is woken only when new frames were queued.
    if (pushed) wake();
}

// ------------------------------------------------------------ sender

void MediumHandlerA::run() {
    // Counts waiting polls so each wait is logged once at its start and once at its end.
    int retries = 0;
    while (!isStopRequested()) {
        if (!m_capabilityKnown.load()) {
            if (retries == 0) m_log->warn("%s: Capability not known yet, waiting...", getName().c_str());
            ++retries;
            waitMs(kPollMs);
            continue;
        }
        if (retries > 0) {
            m_log->warn("%s: Capability known after %d retries.", getName().c_str(), retries);
            retries = 0;
        }
        sendOnePacket();
    }
    m_log->info("%s: Thread stopped.", getName().c_str());
}

bool MediumHandlerA::sendOnePacket() {
    const int n = m_framesPerPacket.load();
    // A packet leaves only once all its frames are queued.
    while (m_frames.getPacketCount() < n) {
        if (isStopRequested()) return false;
        waitMs(kPollMs);
    }
    uint32_t now = nowMs();
    uint32_t due;
    // Each due time is normally the previous one plus that packet's duration; every kResyncEvery
    // packets the schedule is checked against the clock, and the first packet sets the time
    // origin.
    if (m_packetCount % kResyncEvery != 0) {
        due = m_lastDue + m_lastDurationMs;
    } else if (m_packetCount == 0) {
        m_markerPending = true;
        m_timeOrigin = now;
        due = now;
    } else {
        due = m_lastDue + m_lastDurationMs;
        // Signed difference survives the millisecond clock wrapping; more than kResyncLateMs
        // behind restarts the schedule at now with the marker set.
        if (static_cast<int32_t>(now - due) > kResyncLateMs) {
            m_markerPending = true;
            m_log->error("%s: Audio RTP discontinuity detected. Audio resynced.", getName().c_str());
            due = now;
        }
    }
    const int clock = m_rtpClockRate.load();
    for (now = nowMs(); static_cast<int32_t>(now - due) < 0; now = nowMs()) {
        if (isStopRequested()) return false;
        // Sleeps in chunks of at most kMaxSleepMs, so stop requests and wakes are seen within that
        // time.
        waitMs(std::min(kMaxSleepMs, static_cast<int>(due - now)));
    }
    // The clock rate goes to the base first, so that a sender made anew
    // continues the session's line by the time that passed.
    setRtpClockRate(clock);
    // The timestamp base is taken once, at the first packet.
    if (m_packetCount == 0) m_timestampBase = getRtpTimestampBase();

    std::memset(m_sendBuffer, 0, sizeof m_sendBuffer);
    PacketRtp rtp(m_sendBuffer, kSendBufferBytes);
    rtp.marker = m_markerPending;
    const int pt = m_outputPayloadType.load();
    if (pt >= 0) rtp.payloadType = pt;
    // The timestamp follows media time, not send time: with clock 8000 and due 60 ms after the
    // origin it is base plus 60 × 8 = 480; at 32000 each millisecond adds 32.
    rtp.timestamp = m_timestampBase + (due - m_timeOrigin) * static_cast<uint32_t>(clock / 1000);
    if (UniRef<RtpSession> session = m_medium ? m_medium->getSession() : nullptr) rtp.ssrc = session->getLocalSsrc();

    int payload = 0;
    int taken = 0;
    const int room = kSendBufferBytes - PacketRtp::HEADER_SIZE;
    for (int i = 0; i < n; ++i) {
        // Frames are packed back to back after the header; a negative result means the frame does
        // not fit in the room left.
        const int got = m_frames.pop(m_sendBuffer + PacketRtp::HEADER_SIZE + payload, room - payload);
        if (got < 0) break;  // the next frame does not fit: it stays queued
        if (got == 0) continue;
        payload += got;
        ++taken;
    }
    // Returning here leaves the packet count and due time as they were, so the next pass computes
    // the same due time again.
    if (taken == 0 || !canTransmit()) return false;

    int length = PacketRtp::HEADER_SIZE + payload;
    rtp.length = length;
    const int eventPt = m_rfc2833PayloadType.load();
    UniRef<RFC2833Handler> events = rfc2833();
    // The audio header is written into the buffer first; the event handler then fills the packet
    // over it and, if it writes anything, that packet is sent instead.
    if (eventPt != -1 && events && rtp.writeHeader() >= 0) {
        const int written = events->fillPacket(m_sendBuffer, length);
        if (written > 0) {
            // The event packet goes out in place of this pass's audio.
            PacketRtp event(m_sendBuffer, written);
            if (event.parseHeader() >= 0) {
                rtp.marker = event.marker;
                rtp.timestamp = event.timestamp;
            }
            // Masked to the 7 bits of the RTP payload type field.
            rtp.payloadType = eventPt & 0x7F;
            length = written;
            rtp.length = length;
        }
    }
    const int rc = sendRtp(rtp);
    if (rc != 0) m_log->error("%s: Audio RTP send failed (error=%d).", getName().c_str(), rc);
    // The marker goes only on the first packet after start or a resync.
    m_markerPending = false;
    ++m_packetCount;
    m_lastDue = due;
    // Duration in milliseconds: 20 G.711 frames × 1000 µs gives 20 ms, one G.722.1 frame 20 ms; an
    // event packet still advances the schedule by the audio it replaced.
    m_lastDurationMs = static_cast<uint32_t>(taken * m_frameDurationUs.load() / 1000);
    return true;
}
