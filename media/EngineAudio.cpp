/*
 * Keeps the table of audio lines and moves captured audio between them under the engine mutex. A
 * capturer's buffer arrives through onLineCapturedData and is cut into pieces whose resampled form
 * fits the shared scratch. distribute hands each piece to every other line with a renderer,
 * resampling once per destination rate with the source line's cached resamplers. m_work mirrors
 * m_lines and marks which lines a piece still has to reach. The remaining methods create lines on
 * demand and forward device, encoder and canceller settings to them.
 */
#include "media/EngineAudio.h"

#include <algorithm>

#include "base/logging/UniLogger.h"
#include "codec/audio/AudioResampler.h"
#include "media/Capturer.h"
#include "media/EngineAudioLine.h"
#include "media/Renderer.h"

EngineAudio::EngineAudio(void* owner)
    : m_scratch(kScratchSamples),
      m_lines(kInitialLines, nullptr),
      m_work(kInitialLines, nullptr),
      m_owner(owner),
      m_logger(UniLogger::getLogger("EngineAudio")) {}

// Every line is detached from its capturer and renderer before any line is released; then each
// reference is released and its slot cleared.
EngineAudio::~EngineAudio() {
    UniMutexLock lock(m_mutex);
    for (EngineAudioLine* line : m_lines) {
        if (!line) continue;
        line->setCapturer(nullptr);
        line->setRenderer(nullptr);
    }
    for (EngineAudioLine*& line : m_lines) {
        if (line) line->release();
        line = nullptr;
    }
    m_owner = nullptr;
}

EngineAudioLine* EngineAudio::getLine(int index, bool create) {
    if (index < 0) return nullptr;
    UniMutexLock lock(m_mutex);
    if (index >= static_cast<int>(m_lines.size())) {
        if (!create) return nullptr;
        // m_work is grown together with m_lines so that fillWork and distribute can index both by
        // the same line number.
        m_lines.resize(static_cast<size_t>(index) + 1, nullptr);
        m_work.resize(m_lines.size(), nullptr);
    }
    if (!m_lines[index] && create) m_lines[index] = new EngineAudioLine(this, index);
    return m_lines[index];
}

int EngineAudio::getLineCount() {
    UniMutexLock lock(m_mutex);
    return static_cast<int>(m_lines.size());
}

void EngineAudio::onLineCapturedData(int index, Capturer* capturer, const void* data, int length) {
    // Fewer than 2 bytes hold no 16-bit sample.
    if (!data || length < 2) return;
    int v = -1;
    // Only an audio capturer supplies a rate; otherwise v stays -1, maxBytes becomes 0 and the
    // buffer is dropped with one warning per line.
    if (capturer && capturer->getDeviceClass() == UniDevice::CAPTURER_AUDIO)
        v = static_cast<CapturerAudio*>(capturer)->getCurrentAudioFormat().sampleRate;
    EngineAudioLine* line = getLine(index, true);
    if (!line) return;

    UniMutexLock lock(m_mutex);
    // Every line but the source, so that a line never hears itself.
    auto fillWork = [&] {
        int highest = -1;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            m_work[i] = static_cast<int>(i) == index ? nullptr : m_lines[i];
            if (m_work[i]) highest = std::max(highest, m_work[i]->getRendererSampleRate());
        }
        return highest;
    };
    const int d = fillWork();
    if (d <= 0) return;  // no line can take it

    // The most input whose resampled form fits the scratch, in whole samples.
    const int64_t maxBytes = v > 0 ? (int64_t(v) * (kScratchSamples * 1000 / d) * 2 / 1000) & ~int64_t(1) : 0;
    if (maxBytes <= 0) {
        if (line->markCaptureDropLogged())
            m_logger->warn("Line %d: cannot distribute audio captured at %d Hz; dropping it", index, v);
        return;
    }
    const auto* samples = static_cast<const int16_t*>(data);
    for (int at = 0; at + 2 <= length; at += static_cast<int>(maxBytes)) {
        // distribute clears the entries it serves, so every later piece needs a freshly filled
        // m_work.
        if (at > 0) fillWork();
        // The last piece may be shorter, and an odd trailing byte is never sent.
        const int piece = static_cast<int>(std::min<int64_t>(maxBytes, length - at)) & ~1;
        distribute(index, line, v, samples + at / 2, piece);
    }
}

void EngineAudio::distribute(int k, EngineAudioLine* source, int v, const int16_t* data, int length) {
    const int n = length / 2;
    bool delivered = true;
    // Passes repeat until one delivers nothing; a line taken off m_work is not served again for
    // this piece, even when its rate or its resampling fails.
    while (delivered) {
        delivered = false;
        for (size_t q = 0; q < m_work.size(); ++q) {
            EngineAudioLine* target = m_work[q];
            if (!target || !target->hasRenderer()) continue;
            m_work[q] = nullptr;
            const int rate = target->getRendererSampleRate();
            if (rate <= 0) continue;
            const int16_t* out = data;
            int bytes = length;
            // The resampler is kept per source line and rate pair, so its state carries across
            // successive buffers of that stream; output too large for the scratch skips this line.
            if (rate != v) {
                AudioResampler* r = source->getResampler(v, rate);
                if (r->getOutputSamples(n) > static_cast<int>(m_scratch.size())) continue;
                const int m = r->resample(data, m_scratch.data(), n);
                if (m <= 0) continue;
                out = m_scratch.data();
                bytes = 2 * m;
            }
            // Resampled once per rate: every line at that rate gets this block.
            target->putMixData(k, rate, out, bytes);
            // Lines of the same rate are served now, before another rate's output overwrites the
            // scratch.
            for (size_t r = q + 1; r < m_work.size(); ++r) {
                if (m_work[r] && m_work[r]->getRendererSampleRate() == rate) {
                    m_work[r]->putMixData(k, rate, out, bytes);
                    m_work[r] = nullptr;
                }
            }
            delivered = true;
        }
    }
}

bool EngineAudio::setLineCapturer(int index, CapturerAudio* capturer) {
    EngineAudioLine* line = getLine(index, true);
    if (!line) return false;
    // Resamplers built for the old capture stream are cleared before the new capturer starts
    // feeding.
    resetLine(index);
    line->setCapturer(capturer);
    if (!capturer) {
        UniMutexLock lock(m_mutex);
        for (EngineAudioLine* other : m_lines)
            if (other && other != line) other->dropMixSource(index);
    }
    return true;
}

void EngineAudio::resetLine(int index) {
    EngineAudioLine* line = getLine(index, true);
    if (!line) return;
    // Holding the engine mutex keeps this from running while distribute uses a resampler pointer
    // it got from this line.
    UniMutexLock lock(m_mutex);
    line->clearResamplers();
}

bool EngineAudio::setLineRenderer(int index, RendererAudio* renderer) {
    EngineAudioLine* line = getLine(index, true);
    if (!line) return false;
    line->setRenderer(renderer);
    return true;
}

RendererAudio* EngineAudio::getLineRenderer(int index) {
    EngineAudioLine* line = getLine(index, true);
    // detach hands the returned reference over to the caller.
    return line ? line->getRenderer().detach() : nullptr;
}

void EngineAudio::resetLineAudio(int index) {
    // Unlike the other forwarding methods, this one creates no line.
    if (EngineAudioLine* line = getLine(index, false)) line->reset();
}

bool EngineAudio::hasOtherLine(int index, bool (EngineAudioLine::*has)()) {
    UniMutexLock lock(m_mutex);
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (static_cast<int>(i) != index && m_lines[i] && (m_lines[i]->*has)()) return true;
    return false;
}

bool EngineAudio::hasOtherLineWithRenderer(int index) { return hasOtherLine(index, &EngineAudioLine::hasRenderer); }

bool EngineAudio::hasOtherLineWithCapturer(int index) { return hasOtherLine(index, &EngineAudioLine::hasCapturer); }

bool EngineAudio::setAudioDecoderFromLine(int index) {
    EngineAudioLine* line = getLine(index, true);
    EngineAudioLine* local = getLine(0, true);
    if (!line || !local) return false;
    local->setAudioDecoderFromLine(index);
    return true;
}

bool EngineAudio::setLineEncoder(int index, EncoderAudio* encoder) {
    EngineAudioLine* line = getLine(index, true);
    if (!line) return false;
    line->setEncoder(encoder);
    return true;
}

void EngineAudio::setLineAEC(int index, bool enabled, const char* text) {
    if (EngineAudioLine* line = getLine(index, true)) line->setAECEnabled(enabled, text);
}

void EngineAudio::setLineAECOption(int index, bool value) {
    if (EngineAudioLine* line = getLine(index, true)) line->setAECOption(value);
}

void EngineAudio::setLineAECRecording(int index, bool on) {
    if (EngineAudioLine* line = getLine(index, true)) line->setAECRecording(on);
}

bool EngineAudio::isLineAECRecording(int index) {
    EngineAudioLine* line = getLine(index, true);
    return line && line->isAECRecording();
}

bool EngineAudio::isValidLinePair(int a, int b) {
    UniMutexLock lock(m_mutex);
    const int count = static_cast<int>(m_lines.size());
    // Only the indexes are checked against the table size; either slot may still hold no line.
    return a >= 0 && a < count && b >= 0 && b < count;
}

void EngineAudio::setAECConfigFile(const UniFile& file) {
    UniMutexLock lock(m_aecMutex);
    m_aecConfig = file;
}

UniFile EngineAudio::getAECConfigFile() {
    UniMutexLock lock(m_aecMutex);
    return m_aecConfig;
}

void EngineAudio::setAECDumpFolder(const UniPath& folder) {
    UniMutexLock lock(m_aecMutex);
    m_dumpFolder = folder;
}

UniPath EngineAudio::getAECDumpFolder() {
    UniMutexLock lock(m_aecMutex);
    return m_dumpFolder;
}
