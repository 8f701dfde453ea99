/*
 * Implements one engine line: as a capture listener it forwards its buffers to the engine, and as
 * a render listener it mixes the jitter buffers that other lines filled through putMixData. The
 * line's mutex guards devices, jitter buffers, resamplers and canceller state. Methods called
 * while that mutex is held take it again, so it must be recursive. Changing the capturer, the
 * renderer or the canceller settings ends in rebuildEchoCanceller, which drops any current
 * canceller, and reset hands canceller resets to the AECResetHandler instead of running them
 * inline.
 */
#include "media/EngineAudioLine.h"

#include <cstring>

#include "base/logging/UniLogger.h"
#include "codec/audio/AudioJitterBuffer.h"
#include "codec/audio/AudioResampler.h"
#include "codec/audio/EncoderAudio.h"
#include "media/AECResetHandler.h"
#include "media/EngineAudio.h"

EngineAudioLine::EngineAudioLine(EngineAudio* engine, int index)
    : m_logger(UniLogger::getLogger("EngineAudioLine")), m_engine(engine), m_index(index) {}

// Detaching both devices removes this line as their listener before the canceller is dropped.
EngineAudioLine::~EngineAudioLine() {
    setCapturer(nullptr);
    setRenderer(nullptr);
    dropEchoCanceller();
}

void EngineAudioLine::onCapturedData(Capturer* capturer, const void* data, int length) {
    m_engine->onLineCapturedData(m_index, capturer, data, length);
}

bool EngineAudioLine::onRendererNeedsData(Renderer* renderer, void* buffer, int length, int flags) {
    return mix(renderer, buffer, length, flags);
}

void EngineAudioLine::putMixData(int source, int sampleRate, const void* data, int bytes) {
    // Negative sources, null data and buffers shorter than one sample are ignored, and nothing is
    // kept without a renderer.
    if (source < 0 || !data || bytes < 2) return;
    UniMutexLock lock(m_mutex);
    if (!m_renderer) return;
    // The slot table grows to cover the source index and never shrinks here.
    ensureMixSlots(source + 1);
    std::unique_ptr<AudioJitterBuffer>& slot = m_mixSlots[source];
    if (!slot || slot->getSampleRate() != sampleRate) {
        // A source that changes rate starts again with a fresh buffer.
        const UniStr name = UniStr("jb-Mix-") + source + "->" + m_index;
        slot = std::make_unique<AudioJitterBuffer>(sampleRate, kJbTargetMs, kJbMaxDelayMs, kJbDropThresholdMs,
                                                   kJbRecoveryMs, false, name.c_str(), nullptr);
    }
    slot->put(static_cast<const int16_t*>(data), bytes / 2);
}

bool EngineAudioLine::mix(Renderer*, void* buffer, int length, int) {
    UniMutexLock lock(m_mutex);
    if (!m_renderer) return false;
    // Without a usable buffer the call still reports success and writes nothing.
    if (!buffer || length < 2) return true;
    const int a = length / 2;
    auto* out = static_cast<int16_t*>(buffer);
    bool first = true;
    for (size_t s = 0; s < m_mixSlots.size(); ++s) {
        AudioJitterBuffer* jb = m_mixSlots[s].get();
        if (!jb) continue;
        // The scratch is needed only from the second source on and grows to the block size; the -1
        // left by a renderer change forces the first resize.
        if (!first && m_mixCapacity < a) {
            m_mixScratch.resize(static_cast<size_t>(a));
            m_mixCapacity = a;
        }
        // The first source is read straight into the output; later sources go to the scratch and
        // are added in.
        int16_t* target = first ? out : m_mixScratch.data();
        const int c = jb->get(target, a);
        if (c < a) {
            m_logger->info("EngineAudioLine[%d]: auLine[%d] JB starvation. Filled %d/%d samples.", m_index,
                           static_cast<int>(s), c, a);
            jb->onStarving();
            // A starving buffer is told so and the missing samples are zeroed, so a short source
            // still mixes in as silence.
            std::memset(target + c, 0, static_cast<size_t>(a - c) * 2);
        }
        if (!first) {
            for (int i = 0; i < a; ++i) {
                const int sum = int(out[i]) + target[i];
                // For example, 30000 plus 10000 gives 40000, which is clamped to 32767.
                out[i] = static_cast<int16_t>(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
            }
        }
        first = false;
    }
    return true;
}

void EngineAudioLine::setCapturer(CapturerAudio* capturer) {
    UniRef<CapturerAudio> fresh = UniRef<CapturerAudio>::retain(capturer);
    // old is declared before the lock, so the previous capturer is released after the mutex is
    // unlocked, and fresh is retained before locking.
    UniRef<CapturerAudio> old;
    UniMutexLock lock(m_mutex);
    if (m_capturer) {
        m_capturer->setEchoCanceller(nullptr);
        m_capturer->removeListener(this);
        old = std::move(m_capturer);
    }
    m_capturer = std::move(fresh);
    if (m_capturer) m_capturer->addListener(this);
    rebuildEchoCanceller();
}

void EngineAudioLine::setRenderer(RendererAudio* renderer) {
    UniRef<RendererAudio> old;
    {
        UniMutexLock lock(m_mutex);
        if (m_renderer) {
            m_renderer->setEchoCanceller(nullptr);
            m_renderer->removeListener(this);
            old = std::move(m_renderer);
        }
        // Jitter buffers and scratch belong to the old renderer's rate and block size, so every
        // source starts over at its next putMixData.
        clearMixSlots();
        m_mixScratch.clear();
        m_mixScratch.shrink_to_fit();
        m_mixCapacity = -1;
        m_renderer = UniRef<RendererAudio>::retain(renderer);
        if (m_renderer) m_renderer->addListener(this);
        rebuildEchoCanceller();
    }
    // The old renderer is let go outside the lock: its last release may
    // run a destructor that calls back into its listeners.
}

UniRef<RendererAudio> EngineAudioLine::getRenderer() {
    UniMutexLock lock(m_mutex);
    return m_renderer;
}

bool EngineAudioLine::hasRenderer() {
    UniMutexLock lock(m_mutex);
    return static_cast<bool>(m_renderer);
}

bool EngineAudioLine::hasCapturer() {
    UniMutexLock lock(m_mutex);
    return static_cast<bool>(m_capturer);
}

int EngineAudioLine::getRendererSampleRate() {
    UniMutexLock lock(m_mutex);
    return m_renderer ? m_renderer->getAudioFormat().sampleRate : -1;
}

AudioResampler* EngineAudioLine::getResampler(int inRate, int outRate) {
    UniMutexLock lock(m_mutex);
    // Linear search over the cached rate pairs; a miss adds a new resampler. Because of unique_ptr
    // the returned pointer stays valid while the vector grows, until clearResamplers.
    for (const auto& r : m_resamplers)
        if (r->getInputRate() == inRate && r->getOutputRate() == outRate) return r.get();
    m_resamplers.push_back(std::make_unique<AudioResampler>(inRate, outRate));
    return m_resamplers.back().get();
}

int EngineAudioLine::getResamplerCount() {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_resamplers.size());
}

void EngineAudioLine::ensureMixSlots(int n) {
    // putMixData calls this while it already holds the mutex.
    UniMutexLock lock(m_mutex);
    if (n > static_cast<int>(m_mixSlots.size())) m_mixSlots.resize(static_cast<size_t>(n));
}

void EngineAudioLine::clearMixSlots() {
    UniMutexLock lock(m_mutex);
    m_mixSlots.clear();
}

void EngineAudioLine::dropMixSource(int source) {
    UniMutexLock lock(m_mutex);
    // Out-of-range sources are ignored; the slot stays empty, and mix skips it.
    if (source >= 0 && source < static_cast<int>(m_mixSlots.size())) m_mixSlots[source].reset();
}

AudioJitterBuffer* EngineAudioLine::getMixSlot(int source) {
    UniMutexLock lock(m_mutex);
    return source >= 0 && source < static_cast<int>(m_mixSlots.size()) ? m_mixSlots[source].get() : nullptr;
}

void EngineAudioLine::clearResamplers() {
    UniMutexLock lock(m_mutex);
    m_resamplers.clear();
}

void EngineAudioLine::reset() {
    UniMutexLock lock(m_mutex);
    for (auto& jb : m_mixSlots)
        if (jb) jb->reset();
    if (m_echoCanceller) {
        // The reset runs on the handler's thread: an audio path never waits.
        m_logger->debug("EngineAudioLine resetting AEC");
        // The handler is pointed at this canceller before the request; dropEchoCanceller clears
        // that target again.
        AECResetHandler::getInstance().setTarget(m_echoCanceller.get());
        AECResetHandler::getInstance().requestReset();
    }
}

void EngineAudioLine::setAECEnabled(bool enabled, const char* text) {
    UniMutexLock lock(m_mutex);
    m_aecEnabled = enabled;
    // Disabling keeps the previous text.
    if (enabled) m_aecText = UniStr(text ? text : "");
    rebuildEchoCanceller();
}

bool EngineAudioLine::isAECEnabled() {
    UniMutexLock lock(m_mutex);
    return m_aecEnabled;
}

void EngineAudioLine::setAECOption(bool value) {
    UniMutexLock lock(m_mutex);
    m_aecOption = value;
    rebuildEchoCanceller();
}

void EngineAudioLine::setEncoder(EncoderAudio* encoder) {
    UniMutexLock lock(m_mutex);
    // The encoder is not kept: only a canceller present now gets its codec class, with 0 for none.
    if (m_echoCanceller) m_echoCanceller->setEncoderInfo(encoder ? encoder->getCodecClass() : 0);
}

void EngineAudioLine::setAECRecording(bool on) {
    UniMutexLock lock(m_mutex);
    if (m_echoCanceller) m_echoCanceller->setRecording(on);
}

bool EngineAudioLine::isAECRecording() {
    UniMutexLock lock(m_mutex);
    return m_echoCanceller && m_echoCanceller->isRecording();
}

void EngineAudioLine::dropEchoCanceller() {
    UniMutexLock lock(m_mutex);
    if (!m_echoCanceller) return;
    // The devices let go first, then the canceller's capture and render sides, then the reset
    // handler's target, and only then the line's reference.
    if (m_capturer) m_capturer->setEchoCanceller(nullptr);
    if (m_renderer) m_renderer->setEchoCanceller(nullptr);
    m_echoCanceller->detachCapture(0);
    m_echoCanceller->detachRender(0);
    AECResetHandler::getInstance().setTarget(nullptr);
    m_echoCanceller.reset();
}

void EngineAudioLine::rebuildEchoCanceller() {
    UniMutexLock lock(m_mutex);
    // Every settings change starts by dropping the current canceller, enabled or not.
    dropEchoCanceller();
    if (!m_aecEnabled) return;
    // A canceller would be made here from the engine's configuration file,
    // dump folder and the renderer's rate (EchoCanceller::setUpForLine);
    // none is, the platform's audio unit cancels echo on this system.
    m_logger->debug("Creating AECHandler");
}

bool EngineAudioLine::setAudioDecoderFromLine(int) { return true; }

DecoderAudio* EngineAudioLine::getAudioDecoderFromLine(int) { return nullptr; }

bool EngineAudioLine::markCaptureDropLogged() {
    UniMutexLock lock(m_mutex);
    // True only on the first call for this line, so the engine warns once.
    const bool first = !m_captureDropLogged;
    m_captureDropLogged = true;
    return first;
}
