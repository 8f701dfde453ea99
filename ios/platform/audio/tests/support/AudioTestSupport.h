/*
 * Supplies the doubles that stand in for the capture and playback devices, and the helper that
 * resets the shared AudioIO and AudioSession between tests. Each double is registered with
 * AudioManager through asCapturer or asRenderer, and its static callback gets the double back as
 * its context. Both doubles take their mutex while updating the counts and samples that tests read
 * from other threads.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "ios/platform/audio/AudioIO.h"
#include "ios/platform/audio/AudioManager.h"
#include "ios/platform/audio/AudioSession.h"

// Only declared. The doubles' pointers are cast to these types to register them.
class CapturerAudio;
class RendererAudio;

// Stands in for the capture device: its input callback renders the unit's
// input into its own 16-byte aligned buffer and keeps every sample.
struct TestRecorder {
    AudioManager* manager = nullptr;
    std::mutex mutex;
    std::vector<int16_t> samples;
    std::vector<OSStatus> statuses;
    int calls = 0;
    // Reallocated only when the frame count changes, and freed by the destructor.
    void* buffer = nullptr;
    uint32_t bufferBytes = 0;
    ~TestRecorder() { std::free(buffer); }
    CapturerAudio* asCapturer() { return reinterpret_cast<CapturerAudio*>(this); }

    static OSStatus callback(void* ctx, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* ts, uint32_t bus,
                             uint32_t frames, AudioBufferList*) {
        auto* self = static_cast<TestRecorder*>(ctx);
        uint32_t bytes = frames * 2;
        // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded
        // up: 641 frames are 1282 bytes, allocated as 1296.
        if (self->bufferBytes != bytes) {
            std::free(self->buffer);
            self->buffer = std::aligned_alloc(16, (bytes + 15) / 16 * 16);
            self->bufferBytes = bytes;
        }
        AudioBufferList list;
        list.mBuffers[0].mData = self->buffer;
        list.mBuffers[0].mDataByteSize = bytes;
        // Renders outside the lock. The samples are read from the list afterwards, so whatever
        // buffer and size the render leaves there are what gets kept.
        OSStatus status = AudioUnitRender(self->manager->audioUnit(), flags, ts, bus, frames, &list);
        std::lock_guard lock(self->mutex);
        ++self->calls;
        self->statuses.push_back(status);
        auto* p = static_cast<const int16_t*>(list.mBuffers[0].mData);
        self->samples.insert(self->samples.end(), p, p + list.mBuffers[0].mDataByteSize / 2);
        // The render status is kept for the test, while the callback itself always reports
        // success.
        return noErr;
    }
};

// Stands in for the playback device: fills each render buffer with a
// running counter and remembers what it gave.
struct TestPlayer {
    std::mutex mutex;
    std::vector<int16_t> given;
    std::vector<uintptr_t> addresses;
    int calls = 0;
    // Starts at 1, so played samples differ from the silence of a zero-filled buffer.
    int16_t next = 1;
    RendererAudio* asRenderer() { return reinterpret_cast<RendererAudio*>(this); }

    static OSStatus callback(void* ctx, AudioUnitRenderActionFlags*, const AudioTimeStamp*, uint32_t, uint32_t,
                             AudioBufferList* io) {
        auto* self = static_cast<TestPlayer*>(ctx);
        std::lock_guard lock(self->mutex);
        ++self->calls;
        for (uint32_t b = 0; b < io->mNumberBuffers; ++b) {
            auto* p = static_cast<int16_t*>(io->mBuffers[b].mData);
            // Each buffer's address is kept so tests can check its alignment.
            self->addresses.push_back(reinterpret_cast<uintptr_t>(p));
            for (uint32_t i = 0; i < io->mBuffers[b].mDataByteSize / 2; ++i) {
                p[i] = self->next++;
                self->given.push_back(p[i]);
            }
        }
        return noErr;
    }
};

// Every test starts from the layer's defaults.
inline void resetAudioLayer() {
    AudioIO::shared().reset();
    AudioSession::shared().reset();
}
