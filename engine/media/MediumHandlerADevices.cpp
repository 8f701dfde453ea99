/*
 * Implements the network capture device and the render device of a call's audio line. The capturer
 * only keeps its owner and its sample rate. The renderer owns a named thread, created in the
 * constructor but started only by startThread, that pulls 10 ms of the line's microphone mix on a
 * fixed schedule and passes each delivered block to the handler's processCapturedBlock. Its stop
 * request and timed wait share one mutex, so stopThread, also called by the destructor, wakes a
 * sleeping loop at once and waits for it to end.
 */
#include "engine/media/MediumHandlerADevices.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "engine/media/MediumHandlerA.h"

MediumHandlerACapturer::MediumHandlerACapturer(const char* name, MediumHandlerA* handler, int sampleRate)
    : CapturerAudio(name, DEVICE_IMPL_NETWORK_AUDIO), m_handler(handler), m_sampleRate(sampleRate) {
    (void)m_handler;
    setInstanceName(name);
}

MediumHandlerARenderer::MediumHandlerARenderer(const char* name, int lineIndex, MediumHandlerA* handler,
                                               int sampleRate)
    : RendererAudio(name, DEVICE_IMPL_NETWORK_AUDIO), m_handler(handler), m_sampleRate(sampleRate) {
    setInstanceName(name);
    m_thread = UniRef<UniThread>(new UniThread(this, UniThreadAbstract::PRIORITY_NORMAL));
    m_thread->setName(("MediumHandlerARendererThread_Line" + std::to_string(lineIndex)).c_str());
}

void MediumHandlerARenderer::startThread() { m_thread->start(); }

MediumHandlerARenderer::~MediumHandlerARenderer() { stopThread(); }

void MediumHandlerARenderer::stopThread() {
    if (m_thread) m_thread->stop(true);
}

void MediumHandlerARenderer::setStopRequested(bool stop) {
    {
        // Setting the flag under the wait mutex means a loop between its predicate check and its
        // wait cannot miss the notification that follows.
        std::lock_guard<std::mutex> g(m_wakeMutex);
        Runnable::setStopRequested(stop);
    }
    m_wakeCv.notify_all();
}

void MediumHandlerARenderer::run() {
    // At 16000 Hz this is 320 bytes, 160 samples; the vector has one spare sample.
    const int bytes = m_sampleRate / 50;  // 10 ms of 16-bit mono
    std::vector<int16_t> block(static_cast<size_t>(bytes / 2 + 1));
    uint32_t due = UniTime::currentTimeMillis();
    while (!isStopRequested()) {
        const uint32_t now = UniTime::currentTimeMillis();
        // late is how far the schedule has fallen behind now; more than kMaxLateMs restarts the
        // schedule at now, so the missed blocks are dropped rather than requested in a burst.
        const uint32_t late = now - due;
        if (late > static_cast<uint32_t>(kMaxLateMs)) {
            due = now;
            continue;
        }
        if (late < static_cast<uint32_t>(kBlockMs)) {
            std::unique_lock<std::mutex> lk(m_wakeMutex);
            m_wakeCv.wait_for(lk, std::chrono::milliseconds(kBlockMs - late), [&] { return isStopRequested(); });
            continue;
        }
        std::fill(block.begin(), block.end(), int16_t(0));
        const bool delivered = requestData(block.data(), bytes, 0);
        // The schedule advances even when nothing was delivered, so an empty request uses up its
        // slot instead of being retried at once.
        due += kBlockMs;
        if (!delivered) continue;
        // A muted device still hands over a silent block, keeping the encoder's 10 ms cadence.
        if (isMuted()) std::fill(block.begin(), block.end(), int16_t(0));
        m_handler->processCapturedBlock(block.data(), bytes);
    }
}
