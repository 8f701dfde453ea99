/*
 * Wraps the codec kit's H.263 encoder, configured once from the stage's parameters through
 * H263EncConfig. run holds the run lock while the kit's loop executes. The loop calls back into
 * grab for each picture and into onPacket, or the raw writer callback, for each piece of output.
 * grab fetches source frames into m_picture, rescales them when the sizes differ and copies them
 * into the kit's frame. Control calls from other threads touch only atomics, mutex-guarded fields
 * or kit setters. A size change is parked and applied at the next packet. stop raises the stop
 * flag, wakes any pacing wait, then blocks on the run lock until the loop has returned.
 */
#include "codec/h263/EncoderH263DR.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/picture/FrameRescaler.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

namespace {

// Each letter sets bit (letter - 1) mod 32: "DF" gives bits 3 and 5, which is 0x28.
uint32_t annexMaskOf(const char* letters) {
    uint32_t mask = 0;
    for (const char* c = letters; *c; ++c) mask |= 1u << ((*c - 1) % 32);
    return mask;
}

// Spreads a contiguous source into the kit frame's strided rows.
void copyRows(uint8_t* dst, int dstStride, const uint8_t* src, int width, int rows) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + size_t(r) * dstStride, src + size_t(r) * width, size_t(width));
}

}  // namespace

H263EncConfig H263EncConfig::fromParams(const EncoderVideoParamsH263& p) {
    H263EncConfig c;
    c.realTime = p.realTime;
    c.width = p.width;
    c.height = p.height;
    const bool rateControl = p.rateControl != 0;
    // Without rate control the bit rate is 0, which configure reads as "use the fixed quantisers".
    c.bitrate = rateControl ? p.bitrate : 0;
    // Rounded to the nearest integer: 14.985 becomes floor(15.485) = 15.
    c.frameRate = int32_t(std::floor(p.frameRate + 0.5));
    c.maxFrameSkip = 30;
    const std::pair<const uint8_t*, char> annexes[] = {{&p.annexD, 'D'}, {&p.annexE, 'E'}, {&p.annexF, 'F'},
                                                       {&p.annexI, 'I'}, {&p.annexJ, 'J'}, {&p.annexS, 'S'},
                                                       {&p.annexT, 'T'}};
    size_t n = 0;
    // The letters are appended in the fixed order D E F I J S T and then terminated; at most seven
    // fit easily in the buffer.
    for (const auto& [on, letter] : annexes)
        if (*on) c.annexes[n++] = letter;
    c.annexes[n] = 0;
    c.intraInterval = p.intraInterval;
    if (rateControl) c.rateControl = 1;
    auto quant = [&](size_t i) { return p.quantizers[i].on ? p.quantizers[i].value : 0; };
    const int intra = quant(0), inter = quant(1), highest = quant(2);
    if (rateControl) {
        if (inter) c.quantLowest = inter;
        if (highest) c.quantHighest = highest;
    } else {
        // fixedIntra forces intra quantiser 31 over any given value. A zero quantiser leaves the
        // record's default.
        if (p.fixedIntra)
            c.intraQuant = 31;
        else if (intra)
            c.intraQuant = intra;
        if (inter) c.interQuant = inter;
    }
    c.searchRange = p.searchRange;
    // A non-positive age falls back to the default of 132.
    c.maxAge = p.maxAge > 0 ? p.maxAge : 132;
    c.syncInterval = p.lowRate;
    switch (p.payloadFormat) {
    case EncoderVideoParamsH263::PAYLOAD_RFC2190: c.packetization = 0; break;
    case EncoderVideoParamsH263::PAYLOAD_RFC2429: c.packetization = 1; break;
    case 0: c.packetization = kNoPacketization; break;
    // Unknown payload formats keep packetization 0, which is RFC 2190.
    default: break;
    }
    c.maxPacketSize = p.maxPacketSize;
    return c;
}

EncoderH263DR::EncoderH263DR(FrameProducer* source, Writer* rawWriter, EncoderListener* listener,
                             const EncoderVideoParamsH263& params)
    : EncoderVideoH263(source, nullptr, listener), m_rawWriter(uniRetain(rawWriter)) {
    UniLogScope scope(getLogger(), UniLogger::DEBUG, "EncoderH263DR");
    m_config = H263EncConfig::fromParams(params);
    configure();
}

EncoderH263DR::~EncoderH263DR() {
    UniLogScope scope(getLogger(), UniLogger::DEBUG, "~EncoderH263DR");
    // stop waits for any running loop to leave before the kit is destroyed under it.
    stop();
    Enc_DestroyEncoder(m_kit);
}

void EncoderH263DR::configure() {
    UniLogger* log = getLogger();
    const UniStr name = getName();
    H263EncConfig& c = m_config;
    if (c.width > kMaxWidth) {
        log->error("%s: Encoding width (%d) too high. Limiting to %d.", name.c_str(), c.width, kMaxWidth);
        c.width = kMaxWidth;
    }
    if (c.height > kMaxHeight) {
        log->error("%s: Encoding height (%d) too high. Limiting to %d.", name.c_str(), c.height, kMaxHeight);
        c.height = kMaxHeight;
    }

    Enc_Initialize(1);
    m_annexMask = 0;
    // The buffer is allocated at the largest size so that later source pictures up to that size
    // fit. It is then filled with black, luma 16 and chroma 128.
    m_picture.reset(new UniImgBuffer(kMaxWidth, kMaxHeight, PixelFormat::I420));
    if (c.width > 0 && c.height > 0 && m_picture->setFormat(c.width, c.height, PixelFormat::I420)) {
        const size_t luma = size_t(c.width) * c.height;
        std::memset(m_picture->getData(), 16, luma);
        // luma / 2 covers both chroma planes: 352 x 288 gives 101376 luma bytes and 50688 chroma
        // bytes.
        std::memset(m_picture->getData() + luma, 128, luma / 2);
    }
    m_framesToSkip = 1;
    m_motionRange = 0;
    m_kit = Enc_CreateEncoder();
    m_stop = m_sourceEnded = m_stopAfterMarker = m_sizePending = false;

    Enc_SetSyncPointInterval(m_kit, c.syncInterval);
    if (c.bitrate)
        Enc_SetQuantInterval(m_kit, c.quantLowest, c.quantHighest);
    else
        Enc_SetDefaultQuant(m_kit, c.intraQuant, c.interQuant);
    Enc_SetBitrate(m_kit, c.bitrate);
    // Integer skip per 30 Hz tick: 15 fps gives 2, 10 gives 3 and 25 gives 1; a rate of 0 passes
    // 0.
    Enc_SetTargetSkipRate(m_kit, c.frameRate ? 30 / c.frameRate : 0);
    Enc_MaxFrameSkip(m_kit, c.maxFrameSkip);
    m_forcedIntra = c.forcedIntra;
    Enc_SetIntraInterval(m_kit, c.intraInterval);
    Enc_EnableRTYPE(m_kit, c.rtype);
    Enc_SetMotionEstimation(c.motionSelector ? "S" : "F");
    setMotionVectorSearchRange(c.searchRange);

    // The mask is cleared again if the kit rejects the letters, so getCodecFlags then reports no
    // annexes.
    m_annexMask = annexMaskOf(c.annexes);
    if (c.annexes[0]) {
        if (const char* problem = Enc_ParseAnnex(m_kit, c.annexes)) {
            log->error("%s: Failed to set encoder annexes \"%s\".", name.c_str(), problem);
            m_annexMask = 0;
        }
    }

    Enc_SetGrabberCB(m_kit, &EncoderH263DR::grabberCallback, this);
    m_pendingWidth = c.width;
    m_pendingHeight = c.height;
    const char* message = "";
    if (Enc_ConfigureOptions(m_kit, c.width, c.height, 0, 0, &message) != 0)
        log->error("%s: Failed to configure encoder options: %s.", name.c_str(), message);

    // With RTP, packets arrive through packetCallback and the stream has no writer. In raw mode
    // the stream writes through writerCallback. An unknown mode creates no stream, leaving
    // m_stream null.
    switch (c.packetization) {
    case 0:
    case 1: {
        const bool rfc2190 = c.packetization == 0;
        if (Enc_EnableRTPlayer(m_kit, H263E_RTP_PAYLOAD_TYPE, rfc2190 ? H263E_RTP_RFC2190 : H263E_RTP_RFC2429,
                               c.maxPacketSize, &EncoderH263DR::packetCallback, this) != 0) {
            if (rfc2190)
                log->error("%s: Encoder RTP layer RFC-2190 failed to initialize.", name.c_str());
            else
                log->error("%s: Encoder RTP layer RFC-2429 failed to initialize.", name.c_str());
        }
        m_stream = Enc_CreateStream(m_kit, c.width, c.height, nullptr, nullptr);
        break;
    }
    case H263EncConfig::kNoPacketization:
        if (!m_rawWriter) log->warn("%s: Payload writer is NULL and no packetization specified.", name.c_str());
        m_stream = Enc_CreateStream(m_kit, c.width, c.height, &EncoderH263DR::writerCallback, this);
        break;
    default:
        log->error("%s: Unknown packetization mode %d.", name.c_str(), c.packetization);
        break;
    }

    Enc_SetFramePoolMode(m_kit, 0);
    Enc_SetStatic(m_kit, c.width, c.height);
    Enc_SetMaxAge(m_kit, c.maxAge);
    // Maps the record's rate control values 0 .. 3 to the kit's values, so 1 becomes 2; other
    // values leave the kit's setting unchanged.
    static constexpr int kKitAlgorithm[] = {0, 2, 3, 1};
    if (c.rateControl >= 0 && c.rateControl <= 3)
        Enc_SetRateControl(m_kit, kKitAlgorithm[c.rateControl]);
    else
        log->error("%s: Unknown rate control algorithm %d.", name.c_str(), c.rateControl);

    // This seeds the base that grab adds frame ticks to.
    m_lastTimestamp = Enc_GetTime(m_stream);
}

int EncoderH263DR::grabberCallback(void* user, int n, H263EFrame* frame, uint32_t* timestamp) {
    return static_cast<EncoderH263DR*>(user)->grab(n, frame, timestamp);
}

int EncoderH263DR::packetCallback(void* user, uint8_t* packet, int length) {
    return static_cast<EncoderH263DR*>(user)->onPacket(packet, length);
}

int EncoderH263DR::writerCallback(void* user, const uint8_t* bytes, int length) {
    Writer* writer = static_cast<EncoderH263DR*>(user)->m_rawWriter.get();
    // Output is dropped, returning 0, when there is no writer.
    return writer ? writer->write(bytes, length) : 0;
}

int EncoderH263DR::takeFrame() {
    FrameProducer* source = getSource();
    // -1 means there is no source, and grab treats it as the end of the source.
    if (!source) return -1;
    // The picture buffer holds at most the largest coding size: a larger
    // source picture is not taken.
    if (source->getWidth() > kMaxWidth || source->getHeight() > kMaxHeight) return 0;
    return source->getFrame(m_picture.get(), PixelFormat::I420);
}

void EncoderH263DR::copyPicture(H263EFrame* frame) {
    const int w = frame->width, h = frame->height;
    // The source size is the picture buffer's own size, else the source's reported size, else 704
    // x 576.
    int sw = m_picture->getWidth(), sh = m_picture->getHeight();
    if (sw <= 0 || sh <= 0) {
        FrameProducer* source = getSource();
        sw = source && source->getWidth() > 0 ? source->getWidth() : kDefaultSourceWidth;
        sh = source && source->getHeight() > 0 ? source->getHeight() : kDefaultSourceHeight;
    }
    const uint8_t* src = m_picture->getData();
    if (sw != w || sh != h) {
        if (!m_scaled) m_scaled.reset(new UniImgBuffer());
        // The buffer must hold a full I420 picture of the source size, for example 352 x 288 * 3 /
        // 2 = 152064 bytes. If a check or the rescale fails, nothing is copied.
        if (!m_scaled->setFormat(w, h, PixelFormat::I420) || m_picture->getLength() < sw * sh * 3 / 2 ||
            FrameRescaler::rescaleAccelerated(src, PixelFormat::I420, sw, sh, m_scaled->getData(), w, h, 0) != 1)
            return;  // the kit's frame keeps the last picture
        src = m_scaled->getData();
    } else if (m_picture->getLength() < w * h * 3 / 2) {
        return;
    }
    const size_t luma = size_t(w) * h;
    copyRows(frame->y, frame->lumaStride, src, w, h);
    copyRows(frame->u, frame->chromaStride, src + luma, w / 2, h / 2);
    // V follows U at luma + luma / 4.
    copyRows(frame->v, frame->chromaStride, src + luma + luma / 4, w / 2, h / 2);
}

int EncoderH263DR::grab(int n, H263EFrame* frame, uint32_t* timestamp) {
    // A return of 0 ends the kit loop: on stop, or once the source has ended and a marker packet
    // has gone out.
    if ((m_sourceEnded && m_stopAfterMarker) || m_stop) return 0;
    m_framesToSkip = n;
    uint32_t stamp;
    if (m_config.realTime) {
        const uint32_t now = Enc_GetTime(m_stream);
        // The first picture is stamped with the clock and no new frame is taken, so the buffer's
        // current contents are coded.
        if (m_framesGrabbed == 0) {
            stamp = now;
        } else if (now - m_lastTimestamp < kMaxTickGap) {
            const uint32_t target = m_lastTimestamp + uint32_t(n);
            std::unique_lock<std::mutex> g(m_waitLock);
            while (!m_stop) {
                const uint32_t t = Enc_GetTime(m_stream);
                if (t - m_lastTimestamp >= uint32_t(n) || t - m_lastTimestamp >= kMaxTickGap) break;
                m_wake.wait_for(g, std::chrono::milliseconds(kPacingStepMs));
            }
            g.unlock();
            stamp = target;
            takeFrame();
        } else {
            // After a long gap the time line restarts at the clock and no frame is taken.
            stamp = now;
        }
    } else {
        stamp = m_lastTimestamp + uint32_t(n);
        // The n frames the kit advances are read through, and only the last one stays in the
        // buffer. In raw mode the end stops at once. With RTP, m_sourceEnded lets onPacket stop
        // after the picture's marker packet.
        for (int i = 0; i < n; ++i) {
            if (takeFrame() != -1) continue;
            m_sourceEnded = true;
            if (m_config.packetization == H263EncConfig::kNoPacketization) {
                requestStop();
                return 0;
            }
            break;
        }
    }
    copyPicture(frame);
    ++m_framesGrabbed;
    // Decrements the forced intra count one step at a time with a compare-exchange, which reloads
    // left on failure, and forces one intra update per step.
    for (int left = m_forcedIntra; left > 0; left = m_forcedIntra) {
        if (m_forcedIntra.compare_exchange_weak(left, left - 1)) Enc_ForceIntraUpdate(m_kit, -1);
    }
    m_lastTimestamp = stamp;
    *timestamp = stamp;
    return 1;
}

int EncoderH263DR::onPacket(uint8_t* packet, int length) {
    {
        // The size change runs on the packet thread under the size lock: it requests an intra
        // picture, updates the record and resizes the stream.
        std::lock_guard<std::mutex> g(m_sizeLock);
        if (m_sizePending) {
            requestIntraFrame();
            m_config.width = m_pendingWidth;
            m_config.height = m_pendingHeight;
            Enc_ChangeStreamRes(m_kit, m_stream, m_config.width, m_config.height);
            m_sizePending = false;
        }
    }
    // Stops at the first packet after a marker packet that followed the source's end.
    if (m_sourceEnded && m_stopAfterMarker) requestStop();
    // The marker is the top bit of the packet's second byte, the RTP marker position; one-byte
    // packets never count as a marker.
    const bool marker = length > 1 && (packet[1] & 0x80);
    if (m_sourceEnded && marker) m_stopAfterMarker = true;
    EncoderListener* listener = getListener();
    return listener ? listener->onEncodedData(packet, length) : 0;
}

void EncoderH263DR::requestStop() {
    {
        // Set under the wait lock so that grab's wait loop cannot miss it between its check and
        // its wait.
        std::lock_guard<std::mutex> g(m_waitLock);
        m_stop = true;
    }
    m_wake.notify_all();
    Enc_Stop(m_kit);
}

int EncoderH263DR::run(int frameCount) {
    UniLockGuard<UniMutex> running(m_runLock);
    if (!m_picture || !m_kit) return 0;
    // The count is reset for each run and returned as the run's result.
    m_framesGrabbed = 0;
    Enc_Loop(m_kit, frameCount);
    return m_framesGrabbed;
}

int EncoderH263DR::stop() {
    requestStop();
    // Recursive: a source or listener that stops the encoder from inside
    // the loop does not wait for it.
    UniLockGuard<UniMutex> running(m_runLock);
    // Reached only after the loop has left, so clearing the flag lets the next run grab again.
    m_stop = false;
    return 1;
}

void EncoderH263DR::requestIntraFrame() {
    // The count makes the next grab force intra updates again, in addition to this immediate
    // request.
    ++m_forcedIntra;
    Enc_ForceIntraUpdate(m_kit, -1);
}

void EncoderH263DR::setBitrate(int bitsPerSecond) {
    {
        std::lock_guard<std::mutex> g(m_configLock);
        m_config.bitrate = bitsPerSecond;
    }
    Enc_SetBitrate(m_kit, bitsPerSecond);
}

double EncoderH263DR::setFramerate(double fps) {
    // A rate of zero or less has no skip rate; the kit keeps its own.
    if (fps > 0) Enc_SetTargetSkipRate(m_kit, int(30000.0 / (1001.0 * fps) + 0.5));
    return fps;
}

bool EncoderH263DR::setFrameSize(int width, int height) {
    if (width > kMaxWidth || height > kMaxHeight) return false;
    if (width < 16 || height < 16 || width % 4 || height % 4) return false;
    std::lock_guard<std::mutex> g(m_sizeLock);
    // The same size as the current one parks nothing but still returns true.
    if (width != m_config.width || height != m_config.height) {
        m_pendingWidth = width;
        m_pendingHeight = height;
        m_sizePending = true;
    }
    return true;
}

bool EncoderH263DR::getFrameSize(int& width, int& height) {
    std::lock_guard<std::mutex> g(m_sizeLock);
    width = m_config.width;
    height = m_config.height;
    return true;
}

int EncoderH263DR::setMotionVectorSearchRange(int range) {
    // The kit receives twice the range; getMotionVectorSearchRange returns the undoubled value.
    Enc_SetMotionVectorSearchRange(m_kit, 2 * range);
    m_motionRange = range;
    return 1;
}

// 32 when annex D is among the configured letters, else 16.
int EncoderH263DR::getMaxMotionVectorSearchRange() { return std::strchr(m_config.annexes, 'D') ? 32 : 16; }

bool EncoderH263DR::setQuantizer(int kind, int q1, int q2) {
    std::lock_guard<std::mutex> g(m_configLock);
    // In real-time mode kinds 0 and 1 set the intra quantiser and kind 8 sets the inter one.
    // Otherwise only kind 0 is accepted, and it sets the rate control interval.
    if (m_config.realTime) {
        if (kind == 0 || kind == 1)
            m_config.intraQuant = q1;
        else if (kind == 8)
            m_config.interQuant = q1;
        else
            return false;
        Enc_SetDefaultQuant(m_kit, m_config.intraQuant, m_config.interQuant);
        return true;
    }
    if (kind != 0) return false;
    m_config.quantLowest = q1;
    m_config.quantHighest = q2;
    Enc_SetQuantInterval(m_kit, q1, q2);
    return true;
}

H263EncConfig EncoderH263DR::getConfig() {
    // This is the only place that takes both locks, always size before config.
    std::lock_guard<std::mutex> g(m_sizeLock);
    std::lock_guard<std::mutex> g2(m_configLock);
    return m_config;
}
