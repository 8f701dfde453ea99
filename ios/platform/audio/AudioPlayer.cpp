/*
 * Decodes a sound file through libsndfile on a thread per play and mixes its interleaved frames to
 * mono at the player's volume. The mixed audio goes in 20 ms blocks to a sink shared by all
 * players. play starts the thread; stop sets a flag that the thread polls each block, then joins
 * it. Finish or decode-error messages travel through the main loop to a delegate held in a shared
 * box. The output sink and real-time pacing are process-wide settings that each play reads.
 */
#include "ios/platform/audio/AudioPlayer.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioIO.h"

namespace {
std::mutex g_outputMutex;
// Each play copies it once when it starts, so a later setOutput only reaches plays started
// afterwards.
std::shared_ptr<AudioSink> g_output;
std::atomic<bool> g_realTime{true};
}  // namespace

void AudioPlayer::setOutput(std::shared_ptr<AudioSink> sink) {
    std::lock_guard lock(g_outputMutex);
    g_output = std::move(sink);
}

std::shared_ptr<AudioSink> AudioPlayer::output() {
    std::lock_guard lock(g_outputMutex);
    return g_output;
}

void AudioPlayer::setRealTime(bool realTime) { g_realTime.store(realTime); }

std::unique_ptr<AudioPlayer> AudioPlayer::createWithContentsOfFile(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return nullptr;
    // Files with no frames, no channels or no rate are rejected, which keeps the divisions by
    // m_rate and m_channels well defined.
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 1) {
        sf_close(file);
        return nullptr;
    }
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(file, info.samplerate, info.channels, info.frames));
}

AudioPlayer::AudioPlayer(void* file, int rate, int channels, int64_t frames)
    : m_file(file), m_rate(rate), m_channels(channels), m_frames(frames) {}

AudioPlayer::~AudioPlayer() {
    setDelegate(nullptr);
    stop();
    sf_close(static_cast<SNDFILE*>(m_file));
}

bool AudioPlayer::prepareToPlay() { return true; }

void AudioPlayer::setCurrentTime(double seconds) {
    // Example: at 44100 Hz, 1.5 s gives frame 66150; negative times clamp to 0, and times past the
    // end clamp to m_frames. run reads the position only when a play begins.
    int64_t frame = std::clamp<int64_t>(int64_t(seconds * m_rate), 0, m_frames);
    m_position.store(frame);
}

double AudioPlayer::currentTime() const { return double(m_position.load()) / m_rate; }

double AudioPlayer::duration() const { return double(m_frames) / m_rate; }

void AudioPlayer::setDelegate(AudioPlayerDelegate* delegate) {
    // The posted callbacks hold the same mutex while they call the delegate, so this waits for a
    // call in progress.
    std::lock_guard lock(m_delegate->mutex);
    m_delegate->delegate = delegate;
}

void AudioPlayer::join() {
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable())
        m_thread.join();
}

bool AudioPlayer::play() {
    // A second play while playing does nothing; a thread that ended by itself is joined before a
    // new one starts.
    if (m_playing.load())
        return true;
    join();
    std::lock_guard lock(m_threadMutex);
    m_stop.store(false);
    m_loopsPlayed.store(0);
    m_playing.store(true);
    m_thread = std::thread([this] { run(); });
    return true;
}

void AudioPlayer::stop() {
    // The thread checks the flag once per block, so in real time the wait is about one 20 ms block
    // at most.
    m_stop.store(true);
    join();
    m_playing.store(false);
}

void AudioPlayer::postToDelegate(bool finished, bool ok, int error) {
    // The box outlives the player; a cleared delegate drops the message.
    std::shared_ptr<DelegateBox> box = m_delegate;
    AudioPlayer* self = this;
    MainLoop::main().async([box, self, finished, ok, error] {
        std::lock_guard lock(box->mutex);
        if (!box->delegate)
            return;
        if (finished)
            box->delegate->audioPlayerDidFinishPlaying(self, ok);
        else
            box->delegate->audioPlayerDecodeErrorDidOccur(self, error);
    });
}

void AudioPlayer::run() {
    auto* file = static_cast<SNDFILE*>(m_file);
    // Example: 44100 Hz gives 882-frame blocks; rates under 50 still read one frame at a time.
    const int64_t block = std::max(1, m_rate / 50);  // 20 ms
    std::vector<int16_t> frames(size_t(block * m_channels));
    std::vector<int16_t> mono(static_cast<size_t>(block));
    std::shared_ptr<AudioSink> sink = output();
    auto next = std::chrono::steady_clock::now();
    int64_t pos = m_position.load();
    sf_seek(file, pos, SEEK_SET);
    while (!m_stop.load()) {
        sf_count_t got = sf_readf_short(file, frames.data(), block);
        if (got <= 0) {
            // A read error, or data ending before the frame count the file declared, is a decode
            // error: no finish message follows and the loop count stays where it was.
            if (sf_error(file) != SF_ERR_NO_ERROR || pos < m_frames) {
                m_playing.store(false);
                postToDelegate(false, false, sf_error(file));
                return;
            }
            int loops = m_loops.load();
            // Counts completed passes. With loops 0, the first end gives 1 > 0 and stops, so the
            // file plays once; with 2 it stops at the third end; a negative value never stops.
            int played = m_loopsPlayed.fetch_add(1) + 1;
            if (loops >= 0 && played > loops)
                break;
            pos = 0;
            sf_seek(file, 0, SEEK_SET);
            m_position.store(0);
            continue;
        }
        float volume = m_volume.load();
        for (sf_count_t i = 0; i < got; ++i) {
            int sum = 0;
            for (int c = 0; c < m_channels; ++c)
                sum += frames[size_t(i * m_channels + c)];
            // Channels are summed as int, divided with integer truncation, then scaled. For
            // example, stereo samples 1000 and 3001 at volume 0.5 give 4001 / 2 = 2000, times 0.5
            // = 1000. The clamp catches volumes above 1.
            mono[size_t(i)] = int16_t(std::clamp(sum / m_channels * volume, -32768.0f, 32767.0f));
        }
        pos += got;
        m_position.store(pos);
        if (sink)
            sink->write(mono.data(), size_t(got));
        if (g_realTime.load()) {
            // The schedule is absolute: 882 frames at 44100 Hz add 20000 us, and a late block
            // shortens the next sleep instead of shifting every later deadline.
            next += std::chrono::microseconds(got * 1000000 / m_rate);
            std::this_thread::sleep_until(next);
        }
    }
    // Read after the loop, so a play ended by stop sends no finish message, even when stop arrives
    // just after the last block.
    bool stopped = m_stop.load();
    m_position.store(0);
    m_playing.store(false);
    if (!stopped)
        postToDelegate(true, true, 0);
}
