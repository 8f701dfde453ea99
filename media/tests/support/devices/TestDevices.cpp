/*
 * Gives the test devices their behaviour. PacedThread runs a step function once per period on a
 * UniThread of its own. For the capturers, that step is deliver, which builds a picture or a sine
 * block and passes it to dispatch. For the loudspeaker, the step is pullBlock, which asks
 * listeners for samples and keeps a copy of each block. Tests can also call deliver and pullBlock
 * directly, without any thread.
 */
#include "media/tests/support/devices/TestDevices.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/picture/PixelFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

PacedThread::PacedThread(const char* name, int periodMs, std::function<bool()> step)
    : m_periodMs(periodMs), m_step(std::move(step)), m_name(name) {}

PacedThread::~PacedThread() { stop(); }

// Already running counts as success. A body that ended by returning false leaves m_running false
// but its UniThread still held, so that thread is stopped and the stop request cleared before a
// new one starts. m_running is set first so isRunning is already true when this returns, and it is
// reset if the thread cannot start.
bool PacedThread::start() {
    if (m_running.load()) return true;
    if (m_thread) m_thread->stop(true);  // a body that ended by itself
    Runnable::setStopRequested(false);
    m_thread = UniRef<UniThread>(new UniThread(this));
    m_thread->setName(m_name.c_str());
    m_running = true;
    if (!m_thread->start()) {
        m_running = false;
        return false;
    }
    return true;
}

// The signal cuts short the wait in run, so stop does not sit out the rest of a period.
void PacedThread::stop() {
    if (!m_thread) return;
    Runnable::setStopRequested(true);
    m_wake.signal();
    m_thread->stop(true);
}

void PacedThread::run() {
    const auto period = std::chrono::milliseconds(m_periodMs);
    auto next = Clock::now();
    while (!isStopRequested()) {
        if (!m_step()) break;
        next += period;
        const auto now = Clock::now();
        // With a 10 ms period, a step ending 15 ms late runs the next one at once and keeps the
        // old schedule. A step ending 25 ms late also runs the next one at once, but the schedule
        // restarts from now and the missed cycle is dropped.
        if (next < now - period) next = now;  // stalled: do not burst to catch up
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        if (left > 0) m_wake.wait(static_cast<int>(left));
    }
    m_running = false;
}

// An fps of zero or less counts as 1; 30 fps gives 1000 / 30 = 33 ms per period.
TestCapturerVideo::TestCapturerVideo(const char* deviceName, int width, int height, int fps)
    : PacedCapturer("TestCamera", 1000 / (fps > 0 ? fps : 1), deviceName,
                    static_cast<int32_t>(DEVICE_IMPL_PLATFORM_VIDEO)),
      m_width(width), m_height(height), m_fps(fps) {}

TestCapturerVideo::~TestCapturerVideo() { stopThread(); }

VideoFormat TestCapturerVideo::getVideoFormat(int index) {
    VideoFormat f;
    if (index != 0) return f;
    f.width = m_width;
    f.height = m_height;
    f.pixelAspect = 1.0;
    f.pixelFormat = PixelFormat::I420;
    // The interval is in nanoseconds: 30 fps gives 33333333.
    f.nominalFrameInterval = 1000000000 / (m_fps > 0 ? m_fps : 1);
    return f;
}

// Only the one fixed format is accepted, and nothing changes either way.
bool TestCapturerVideo::setVideoFormat(const VideoFormat& format) {
    return format.equals(getVideoFormat(0), true);
}

int TestCapturerVideo::getPixelFormat() { return PixelFormat::I420; }

std::vector<uint8_t> TestCapturerVideo::makePattern(int width, int height, int frame) {
    std::vector<uint8_t> p(static_cast<size_t>(getFrameBufferSize(PixelFormat::I420, width, height)));
    uint8_t* y = p.data();
    // Luma wraps through the uint8_t cast: row 100, column 200, frame 3 gives 303, stored as 47.
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(r + c + frame);
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
    std::memset(p.data() + luma, frame & 0xFF, chroma);
    std::memset(p.data() + luma + chroma, 255 - (frame & 0xFF), chroma);
    return p;
}

void TestCapturerVideo::deliver() {
    const int n = m_frame.load();
    const std::vector<uint8_t> picture = makePattern(m_width, m_height, n);
    // The counter advances before dispatch, so a listener reading getFramesDelivered during
    // dispatch already counts this frame.
    m_frame = n + 1;
    dispatch(picture.data(), static_cast<int>(picture.size()));
}

TestCapturerAudio::TestCapturerAudio(const char* deviceName, int sampleRate, double frequency, int amplitude)
    : PacedCapturer("TestMic", kBlockMs, deviceName, static_cast<int32_t>(DEVICE_IMPL_PLATFORM_MIC)),
      m_sampleRate(sampleRate), m_frequency(frequency), m_amplitude(amplitude) {}

TestCapturerAudio::~TestCapturerAudio() { stopThread(); }

AudioFormat TestCapturerAudio::getAudioFormat(int index) {
    return index == 0 ? AudioFormat::pcm16Mono(m_sampleRate) : AudioFormat();
}

bool TestCapturerAudio::setMute(bool mute) {
    m_muted = mute;
    return true;
}

void TestCapturerAudio::deliver() {
    std::vector<int16_t> block(static_cast<size_t>(getSamplesPerBlock()));
    for (auto& s : block) {
        // Time comes from a sample count kept across blocks, so the sine runs on unbroken from
        // block to block. Muting clears samples only after they are computed, so the phase
        // survives a mute.
        const double t = static_cast<double>(m_sample++) / m_sampleRate;
        s = static_cast<int16_t>(std::lround(m_amplitude * std::sin(2 * M_PI * m_frequency * t)));
    }
    if (m_muted.load()) std::fill(block.begin(), block.end(), int16_t(0));
    ++m_blocks;
    dispatch(block.data(), static_cast<int>(block.size() * sizeof(int16_t)));
}

// m_thread is initialised last, after m_block has its size (480 samples at 48000 Hz), so the first
// pull finds a ready buffer.
TestRendererAudio::TestRendererAudio(const char* deviceName, int sampleRate)
    : RendererAudio(deviceName, DEVICE_IMPL_PLATFORM_RENDERER), m_sampleRate(sampleRate),
      m_block(static_cast<size_t>(sampleRate * kBlockMs / 1000)),
      m_thread("TestSpeaker", kBlockMs, [this] { return pullBlock(); }) {}

// The thread stops before the members it touches are destroyed.
TestRendererAudio::~TestRendererAudio() { m_thread.stop(); }

bool TestRendererAudio::handle_setStarted(bool on, int) {
    if (on == m_started.load()) return true;
    if (on) {
        m_started = true;
        if (!m_thread.start()) {
            m_started = false;
            return false;
        }
        return true;
    }
    m_thread.stop();
    m_started = false;
    return true;
}

bool TestRendererAudio::setMute(bool mute) {
    m_muted = mute;
    return true;
}

bool TestRendererAudio::pullBlock() {
    // The block is cleared first so a listener that writes nothing gives silence; muting is
    // applied after the pull, so listeners still consume their data.
    std::fill(m_block.begin(), m_block.end(), int16_t(0));
    const bool more = requestData(m_block.data(), static_cast<int>(m_block.size() * sizeof(int16_t)), 0);
    if (m_muted.load()) std::fill(m_block.begin(), m_block.end(), int16_t(0));
    {
        std::lock_guard<std::mutex> g(m_playedMutex);
        m_played.insert(m_played.end(), m_block.begin(), m_block.end());
    }
    ++m_blocks;
    // Returning false here also ends the PacedThread loop.
    if (!more) {
        UniLogger::getLogger("libbrantelmm.TestRendererAudio")->info(kStopRequestedText);
        m_started = false;
        notifyStopRequested();
    }
    return more;
}

// Swapping returns every sample since the previous call and leaves the record empty.
std::vector<int16_t> TestRendererAudio::takePlayed() {
    std::lock_guard<std::mutex> g(m_playedMutex);
    std::vector<int16_t> out;
    out.swap(m_played);
    return out;
}

bool TestDeviceHandler::handle_setScreensaver(bool enabled) {
    ++m_calls;
    m_last = enabled;
    return m_answer.load();
}
