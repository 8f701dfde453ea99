/*
 * Runs an x264-based H.264 encoder as a pull loop. run opens the coder, repeatedly takes I420
 * pictures from the source and encodes them, and hands each coded picture with a 90 kHz timestamp
 * to the RTP packetizer. Control calls from other threads change shared state under m_stateLock.
 * Size changes are applied by the loop between pictures, while bitrate and frame rate go straight
 * to an open coder. m_runLock serialises run against stop and rearm, so stop returns only after
 * the loop has left, and a stopped encoder needs rearm before run encodes again.
 */
#include "codec/h264/EncoderH264LIBX264.h"

#include <chrono>

#include "base/logging/UniLogger.h"
#include "base/time/UniTime.h"
#include "codec/h264/H264RtpPacketizer.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "codec/picture/PixelFormat.h"
#include "codec/picture/UniImgBuffer.h"

EncoderH264LIBX264::EncoderH264LIBX264(const EncoderVideoParamsH264& params, FrameProducer* source,
                                       Writer* rawWriter, EncoderListener* listener)
    : EncoderVideoH264(source, nullptr, listener),
      m_log(UniLogger::getLogger("EncoderH264LIBX264")),
      m_params(params),
      m_rawWriter(uniRetain(rawWriter)),
      m_packetizer(std::make_unique<H264RtpPacketizer>(listener, params.maxPacketSize)) {
    // Capacity is reserved up front for the coded output of one picture.
    m_output.reserve(kOutputBufferSize);
}

EncoderH264LIBX264::~EncoderH264LIBX264() {
    stop();
    m_packetizer.reset();
}

bool EncoderH264LIBX264::isDeviceAboveiPhone4() { return iOSHardwareCapabilities::isAboveiPhone4(); }

// Builds the coder settings from m_params; the caller holds m_stateLock.
X264Coder::Settings EncoderH264LIBX264::settingsLocked() const {
    X264Coder::Settings s;
    s.frameRate = m_params.frameRate;
    s.width = m_params.width;
    s.height = m_params.height;
    s.bitrate = m_params.bitrate;
    s.maxPacketSize = m_params.maxPacketSize;
    return s;
}

bool EncoderH264LIBX264::openLocked() {
    const bool ok = m_coder.open(settingsLocked(), m_log);
    // Every (re)open clears the stop, intra and size-change flags, so callers check
    // m_stopRequested under the same lock first.
    m_stopRequested = m_intraRequested = m_sizeChangePending = false;
    return ok;
}

bool EncoderH264LIBX264::isOpen() {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_coder.isOpen();
}

// True only when the source still delivers the coder's size and the picture block holds a full
// I420 frame; for example, 640x480 needs 460800 bytes.
bool EncoderH264LIBX264::pictureFits(int w, int h) {
    FrameProducer* source = getSource();
    if (!source || !m_picture) return false;
    if (source->getWidth() != w || source->getHeight() != h) return false;
    const int64_t frame = int64_t(w) * h * 3 / 2;
    return frame > 0 && m_picture->getSize() >= frame;
}

// A frameCount of 0 or less runs until stop; a positive count returns after that many coded
// pictures.
int EncoderH264LIBX264::run(int frameCount) {
    UniLockGuard<UniMutex> running(m_runLock);
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        if (m_stopRequested) return 0;
        openLocked();
        // The picture buffer is sized for the current parameters and reused for every getFrame
        // call.
        m_picture.reset(new UniImgBuffer(m_params.width, m_params.height, PixelFormat::I420));
    }
    FrameProducer* source = getSource();
    int produced = 0;
    for (;;) {
        int answer = source ? source->getFrame(m_picture.get(), PixelFormat::I420) : -1;
        // Any answer other than 1 from the source is retried every kSourceRetryMs until a picture
        // arrives or stop wakes the wait.
        while (answer != 1) {
            std::unique_lock<std::mutex> st(m_stateLock);
            if (m_wake.wait_for(st, std::chrono::milliseconds(kSourceRetryMs), [this] { return m_stopRequested; }))
                break;
            st.unlock();
            answer = source ? source->getFrame(m_picture.get(), PixelFormat::I420) : -1;
        }

        std::unique_lock<std::mutex> st(m_stateLock);
        if (m_stopRequested) break;
        if (m_sizeChangePending) {
            m_coder.close();
            m_params.width = m_pendingWidth;
            m_params.height = m_pendingHeight;
            openLocked();
            // A picture block of the new coding size, which the library
            // reads in place; the picture taken for the old size is dropped.
            m_picture.reset(new UniImgBuffer(m_params.width, m_params.height, PixelFormat::I420));
            continue;
        }
        // A closed coder, or a picture from a source still at the old size, is skipped without
        // encoding.
        if (!m_coder.isOpen() || !pictureFits(m_coder.getWidth(), m_coder.getHeight())) continue;
        // An intra request is consumed by the next encoded picture only.
        const bool key = m_intraRequested;
        m_intraRequested = false;
        m_output.clear();
        const int coded = m_coder.encode(m_picture->getData(), key, m_output);
        // Packetizing runs without m_stateLock, so control calls are not held up by it.
        st.unlock();
        if (coded < 1) continue;

        const uint32_t now = UniTime::currentTimeMillis();
        if (!m_haveReference) {
            m_haveReference = true;
            m_referenceMs = now;
        }
        // Counts 90 ticks per millisecond since the first coded picture; for example, 40 ms later
        // gives 3600. Unsigned arithmetic keeps differences right across wraparound.
        uint32_t timestamp = (now - m_referenceMs) * 90u;
        // Two pictures coded within one millisecond would share a stamp and
        // read as one picture to a receiver: each goes at least 1 ms later.
        if (m_haveTimestamp && static_cast<int32_t>(timestamp - m_lastTimestamp) < 90)
            timestamp = m_lastTimestamp + 90u;
        m_haveTimestamp = true;
        m_lastTimestamp = timestamp;
        m_packetizer->packetize(m_output.data(), static_cast<int>(m_output.size()), timestamp);
        if (frameCount > 0 && ++produced >= frameCount) break;
    }
    // The picture block is released whenever the loop ends.
    m_picture = nullptr;
    return 0;
}

// Sets the stop flag and wakes the source wait, then takes m_runLock so it waits for run to leave
// before closing the coder.
int EncoderH264LIBX264::stop() {
    {
        std::lock_guard<std::mutex> g(m_stateLock);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    // Recursive: a source that stops the encoder from inside getFrame does
    // not wait for its own loop.
    UniLockGuard<UniMutex> running(m_runLock);
    std::lock_guard<std::mutex> g(m_stateLock);
    m_coder.close();
    return 1;
}

void EncoderH264LIBX264::rearm() {
    UniLockGuard<UniMutex> running(m_runLock);
    std::lock_guard<std::mutex> g(m_stateLock);
    // Waits for any running loop to finish first, so it cannot clear a stop that the loop is still
    // acting on.
    m_stopRequested = false;
}

void EncoderH264LIBX264::requestIntraFrame() {
    std::lock_guard<std::mutex> g(m_stateLock);
    // Ignored while the coder is closed, so a request made before run opens it has no effect.
    if (!m_coder.isOpen()) return;
    m_log->info("Requested intra frame");
    m_intraRequested = true;
}

void EncoderH264LIBX264::setBitrate(int bitsPerSecond) {
    std::lock_guard<std::mutex> g(m_stateLock);
    // Stored even while the coder is closed, so the next open uses it.
    m_params.bitrate = bitsPerSecond;
    if (!m_coder.isOpen()) return;
    m_log->info("Changing bitrate to %d", bitsPerSecond);
    m_coder.reconfigureBitrate(bitsPerSecond);
}

double EncoderH264LIBX264::setFramerate(double fps) {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_params.frameRate = fps;
    if (m_coder.isOpen()) {
        m_log->info("Changing framerate to %f", fps);
        m_coder.reconfigureFramerate(fps);
    }
    return fps;
}

// Rejects sizes outside the limits and odd sides, since I420 halves both. An accepted change takes
// effect only inside run's loop.
bool EncoderH264LIBX264::setFrameSize(int width, int height) {
    // The sizes come from the peer's video format requests.
    if (width < kMinSide || height < kMinSide || width > kMaxWidth || height > kMaxHeight || width % 2 ||
        height % 2)
        return false;
    std::lock_guard<std::mutex> g(m_stateLock);
    // A size equal to the current one is accepted without creating a pending change.
    if (width != m_params.width || height != m_params.height) {
        m_log->info("Changing framesize to %dx%d", width, height);
        m_pendingWidth = width;
        m_pendingHeight = height;
        m_sizeChangePending = true;
    }
    return true;
}

bool EncoderH264LIBX264::getFrameSize(int& width, int& height) {
    std::lock_guard<std::mutex> g(m_stateLock);
    width = m_params.width;
    height = m_params.height;
    return width > 0 && height > 0;
}

EncoderVideoParamsH264 EncoderH264LIBX264::getParams() {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_params;
}

bool EncoderH264LIBX264::getLibraryParameters(x264_param_t& params) {
    std::lock_guard<std::mutex> g(m_stateLock);
    return m_coder.getParameters(params);
}
