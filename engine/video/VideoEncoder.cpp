/*
 * Runs the codec's loop on the stage thread and answers its pulls through getFrame, which paces,
 * fetches from the source with retries, syncs the coding size and rescales in place. Coded packets
 * come back through onEncodedData, whose timestamp and payload type are rewritten before the owner
 * sends them. Control threads and the encoding thread share sizes, rates and counters through
 * atomics, while m_runLock orders start against releaseCodec. Pacing time comes from a replaceable
 * Clock.
 */
#include "engine/video/VideoEncoder.h"

#include <cstring>
#include <thread>

#include "base/logging/UniLogger.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "engine/video/VideoStageOwner.h"
#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"
#include "rtp/PacketRtp.h"
#include "telephony/capabilities/Capability.h"

// Retains the source and capability. The default payload type comes from the capability, or is 34
// without one. The thread is created here but not started.
VideoEncoder::VideoEncoder(VideoStageOwner* owner, FrameProducer* source, int width, int height,
                           Capability* capability, double frameRate, const char* loggerName)
    : m_owner(owner),
      m_source(UniRef<FrameProducer>::retain(source)),
      m_capability(UniRef<Capability>::retain(capability)),
      m_defaultPayloadType(capability ? Capability::getDefaultPayloadType(capability) : kDefaultPayloadType),
      m_log(UniLogger::getLogger(loggerName)),
      m_encWidth(width),
      m_encHeight(height),
      m_frameRate(frameRate) {
    m_thread = UniRef<UniThread>::adopt(new UniThread(this, UniThread::PRIORITY_NORMAL));
    m_thread->setName("VideoEncoder");
}

// Stops first, so the thread no longer uses the codec or source when their references are dropped.
VideoEncoder::~VideoEncoder() {
    stop();
    m_thread = nullptr;
    m_capability = nullptr;
    m_codec = nullptr;
    m_source = nullptr;
}

int VideoEncoder::getSupportedPixelFormats() { return PixelFormat::I420; }

const char* VideoEncoder::getErrorName(int bit) { return m_source ? m_source->getErrorName(bit) : "?"; }

// ------------------------------------------------------------ controls

void VideoEncoder::requestIntraFrame() {
    m_log->info("Requesting INTRA frame to video encoder.");
    if (m_codec) m_codec->requestIntraFrame();
}

// Returns the requested value once it has been passed to the codec.
int VideoEncoder::setBitrate(int bps) {
    m_log->info("Setting video encoder bitrate to %d bps", bps);
    if (!m_codec) return 0;
    m_codec->setBitrate(bps);
    return bps;
}

void VideoEncoder::setMotionVectorSearchRange(int range) {
    if (m_codec) m_codec->setMotionVectorSearchRange(range);
}

int VideoEncoder::getMotionVectorSearchRange() { return m_codec ? m_codec->getMotionVectorSearchRange() : 0; }

int VideoEncoder::getMaxMotionVectorSearchRange() {
    return m_codec ? m_codec->getMaxMotionVectorSearchRange() : 0;
}

int VideoEncoder::setFrameSize(int width, int height) {
    if (!m_codec) return 0;
    return m_codec->setFrameSize(width, height) ? 1 : 0;
}

int VideoEncoder::getParameter(const char*, char*, int) { return 0; }
int VideoEncoder::setParameter(const char*, const char*) { return 0; }

// With a capture rate of 15 fps, the delay is 66.67 ms and the maximum wait 66+300=366 ms. A
// capture rate of 0 falls back to 33.37 ms.
void VideoEncoder::setFrameRate(double fps) {
    m_frameRate.store(fps);
    const double capture = applyFrameRate(fps);
    m_captureRate.store(capture);
    const double delay = capture > 0.0 ? 1000.0 / capture : kInitialFrameDelayMs;
    m_frameDelayMs.store(delay);
    m_maxWaitMs.store(static_cast<int>(delay) + kMaxWaitExtraMs);
    m_log->info("Setting video encoder framerate = %f fps (capture = %f fps, frameDelay = %f ms)", fps, capture,
                delay);
}

UniRef<Capability> VideoEncoder::getCapability() const { return m_capability; }

bool VideoEncoder::isRunning() const { return m_thread && m_thread->isRunning(); }

// ------------------------------------------------------------ life cycle

int VideoEncoder::start() {
    {
        std::lock_guard<std::mutex> g(m_runLock);
        // Checked under the lock, so a thread is never started after releaseCodec.
        if (m_released) return 1;
        if (m_thread) m_thread->start();
    }
    m_log->info("Thread start requested.");
    return 1;
}

int VideoEncoder::stop() {
    // Raised first: a codec stop waits for its loop, which may sit in
    // getFrame waiting for a source picture until it sees the request.
    if (isRunning()) setStopRequested(true);
    if (m_codec) m_codec->stop();
    m_log->info("Thread stop request.");
    // The true argument makes this a blocking stop.
    if (m_thread) m_thread->stop(true);
    return 1;
}

void VideoEncoder::releaseCodec() {
    {
        std::lock_guard<std::mutex> g(m_runLock);
        m_released = true;
    }
    // Once the stop has finished, the codec is no longer running when the reference is dropped.
    if (isRunning()) stop();
    // Drops the codec's references on this stage as well.
    m_codec = nullptr;
}

void VideoEncoder::run() {
    // The local reference keeps the codec alive even if releaseCodec clears m_codec while the loop
    // runs.
    UniRef<EncoderVideo> codec = m_codec;
    if (!codec) {
        m_log->error("Cannot run encoder loop. Encoder is missing.");
        return;
    }
    m_log->info("Thread started.");
    codec->run(-1);
    m_log->info("Thread stopped.");
}

// ------------------------------------------------------------ frames

void VideoEncoder::setClock(Clock clock) { m_clock = std::move(clock); }

// Without a test clock, it falls back to UniTime.
uint32_t VideoEncoder::nowMs() const { return m_clock.nowMs ? m_clock.nowMs() : UniTime::currentTimeMillis(); }

void VideoEncoder::sleepMs(int ms) const {
    if (ms <= 0) return;
    if (m_clock.sleepMs) {
        m_clock.sleepMs(ms);
        return;
    }
    // steady_clock based: the wait survives changes of the date.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Keeps a target time m_nextFrameMs that advances by one frame delay per call, and sleeps until
// that target. With a 33.37 ms delay, the first call at 1000 returns at once and sets the target
// to 1033.37; a call at 1010 then sleeps 23 ms. A frame over 1000 ms late restarts from now
// instead of bursting.
void VideoEncoder::pace() {
    const uint32_t now = nowMs();
    if (!m_paceStarted) {
        m_paceStarted = true;
        m_nextFrameMs = now;
    }
    // Distances on the wrapping clock: next is kept relative to now.
    double d = m_nextFrameMs - static_cast<double>(now);
    // Keeps d within ±2^31. For example, next=10 and now=4294967290 give 16, not about -4.3e9.
    if (d > 2147483648.0) d -= 4294967296.0;
    if (d < -2147483648.0) d += 4294967296.0;
    if (d < 0) {
        if (d < -kResyncLateMs) {
            m_nextFrameMs = now;
            m_lateFrames.fetch_add(1);
            m_onTimeFrames.store(0);
        }
    } else {
        const int maxWait = m_maxWaitMs.load();
        // A target too far ahead, such as after a rate change, is pulled in to the maximum wait.
        if (d > maxWait) {
            m_nextFrameMs = static_cast<double>(now) + maxWait;
            d = maxWait;
        }
        m_onTimeFrames.fetch_add(1);
        if (d > 0) sleepMs(static_cast<int>(d));
    }
    m_nextFrameMs += m_frameDelayMs.load();
    // Keeps the target within the 32-bit clock range.
    if (m_nextFrameMs >= 4294967296.0) m_nextFrameMs -= 4294967296.0;
    m_frameCount++;
}

// The steps are: stop check, pacing, format check, source fetch, size sync, owner report, then
// rescale.
int VideoEncoder::getFrame(UniImgBuffer* buffer, int pixelFormat) {
    if (isStopRequested()) {
        if (m_codec) m_codec->stop();
        return kStopRequested;
    }
    pace();
    if (pixelFormat != PixelFormat::I420) return kUnsupportedFormat;
    // A codec skipping a picture passes no buffer: the picture is taken
    // from the source all the same, into a scratch buffer.
    if (!buffer) {
        if (!m_scratch) m_scratch = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(0));
        buffer = m_scratch.get();
    }
    // Retries every 10 ms until the source delivers 1 or a stop is requested; a missing source
    // also keeps looping.
    while (!m_source || m_source->getFrame(buffer, PixelFormat::I420) != 1) {
        if (isStopRequested()) {
            if (m_codec) m_codec->stop();
            return kStopRequested;
        }
        m_log->debug("getFrame(): WARNING awaiting for frame to be available");
        sleepMs(kSourceRetryMs);
    }
    const int srcW = m_source->getWidth();
    const int srcH = m_source->getHeight();
    int encW = m_encWidth.load();
    int encH = m_encHeight.load();
    int codecValue = 0;
    int frameType = 0;
    if (m_codec) {
        int w = 0, h = 0;
        // The codec's own size wins and is stored for getWidth and getHeight.
        if (m_codec->getFrameSize(w, h)) {
            encW = w;
            encH = h;
            m_encWidth.store(w);
            m_encHeight.store(h);
        }
        codecValue = m_codec->getCodecFlags();
        frameType = m_codec->getLastFrameType();
    }
    if (m_owner) m_owner->onFrameEncoded(codecValue, 0, encW, encH, frameType);
    if (srcW < 1 || srcH < 1) {
        m_log->debug("Error getting source frame size.");
        return kNoSourceSize;
    }
    m_lastRescale.store(0);
    // Rescaling happens only when the sizes differ and the target is valid. 640x480 to 352x288
    // differs in aspect by 0.111, so it uses rescaleFit (1). 640x480 to 320x240 differs by 0, so
    // it uses plain rescale (2).
    if ((srcW != encW || srcH != encH) && encW > 0 && encH > 0) {
        const float srcAspect = static_cast<float>(srcW) / static_cast<float>(srcH);
        const float encAspect = static_cast<float>(encW) / static_cast<float>(encH);
        float diff = srcAspect - encAspect;
        if (diff < 0) diff = -diff;
        const bool shrink = encW < srcW && encH < srcH;
        const bool quality = (shrink ? m_rescaleQualityShrink : m_rescaleQualityOther) != 0;
        // Room for the larger of the two pictures; the bytes stay.
        buffer->setFormat(srcW, srcH, PixelFormat::I420);
        // Sized for the larger extent in each direction, so the in-place rescale has room; 320x240
        // to 640x480 needs 640x480.
        if (!buffer->setFormat(encW > srcW ? encW : srcW, encH > srcH ? encH : srcH, PixelFormat::I420))
            return kNoSourceSize;
        if (diff >= kAspectTolerance) {
            FrameRescaler::rescaleFit(buffer->getData(), PixelFormat::I420, srcW, srcH, encW, encH, quality);
            m_lastRescale.store(1);
        } else {
            FrameRescaler::rescale(buffer->getData(), PixelFormat::I420, srcW, srcH, encW, encH, quality);
            m_lastRescale.store(2);
        }
        // The buffer finally reports the coding size to the codec.
        buffer->setFormat(encW, encH, PixelFormat::I420);
    }
    return 1;
}

// ------------------------------------------------------------ sending

int VideoEncoder::getPayloadType() const {
    if (!m_capability) return m_defaultPayloadType;
    const int pt = m_capability->getPayloadType();
    // -1 from the capability means it has none fixed, so the default is used.
    return pt == -1 ? m_defaultPayloadType : pt;
}

int VideoEncoder::onEncodedData(uint8_t* packet, int length) { return sendPacket(packet, length); }

// Adds the owner's offset to the big-endian timestamp in bytes 4 to 7, wrapping mod 2^32. It puts
// the payload type into byte 1, keeping the marker bit, then parses and sends. It returns 0 when
// sent, -1 for a short packet, and otherwise the failing code.
int VideoEncoder::sendPacket(uint8_t* packet, int length) {
    if (!packet || length < PacketRtp::HEADER_SIZE) return -1;
    const uint32_t offset = m_owner ? m_owner->getVideoTimestampOffset() : 0;
    uint32_t ts = (uint32_t(packet[4]) << 24) | (uint32_t(packet[5]) << 16) | (uint32_t(packet[6]) << 8) |
                  uint32_t(packet[7]);
    ts += offset;
    packet[4] = uint8_t(ts >> 24);
    packet[5] = uint8_t(ts >> 16);
    packet[6] = uint8_t(ts >> 8);
    packet[7] = uint8_t(ts);
    packet[1] = uint8_t((packet[1] & 0x80) | (getPayloadType() & 0x7F));
    PacketRtp rtp(packet, length);
    rtp.length = length;
    int rc = rtp.parseHeader();
    if (rc >= 0) rc = m_owner ? m_owner->sendVideoRtp(rtp) : 0;
    if (rc != 0) {
        m_log->error("Failed to send RTP packet, returned error: %d.", rc);
        return rc;
    }
    return 0;
}
