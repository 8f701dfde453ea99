#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class AudioPlayer;
class AudioSink;

// Told on the main loop when a player ends by itself or cannot decode.
class AudioPlayerDelegate {
public:
    virtual ~AudioPlayerDelegate() = default;
    virtual void audioPlayerDidFinishPlaying(AudioPlayer* player, bool successfully) = 0;
    virtual void audioPlayerDecodeErrorDidOccur(AudioPlayer* player, int error) = 0;
};

// Plays a WAV or AIFF file (read through libsndfile, mixed down to 16-bit
// mono) on a thread of its own into the process-wide notification output.
class AudioPlayer {
public:
    // Null when the file cannot be opened as a sound file.
    static std::unique_ptr<AudioPlayer> createWithContentsOfFile(const std::string& path);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    bool prepareToPlay();
    // 0 plays once, N plays N more times, negative loops until stopped.
    void setNumberOfLoops(int loops) { m_loops.store(loops); }
    int numberOfLoops() const { return m_loops.load(); }
    void setVolume(float volume) { m_volume.store(volume); }
    float volume() const { return m_volume.load(); }
    // Seconds into the file.
    void setCurrentTime(double seconds);
    double currentTime() const;
    double duration() const;
    int sampleRate() const { return m_rate; }
    bool play();
    // Stops and waits for the playing thread; no delegate message follows.
    void stop();
    bool isPlaying() const { return m_playing.load(); }
    // Not owned. After setDelegate(nullptr) returns no message reaches the
    // old delegate (one in progress has finished).
    void setDelegate(AudioPlayerDelegate* delegate);
    // Loops played through so far in the current play.
    int loopsPlayed() const { return m_loopsPlayed.load(); }

    // Where every player writes (null: discarded). Tests hand a sink.
    static void setOutput(std::shared_ptr<AudioSink> sink);
    static std::shared_ptr<AudioSink> output();
    // Real time paces 20 ms blocks; off, players write as fast as they can.
    static void setRealTime(bool realTime);

private:
    struct DelegateBox {
        std::mutex mutex;
        AudioPlayerDelegate* delegate = nullptr;
    };
    AudioPlayer(void* file, int rate, int channels, int64_t frames);
    void run();
    void postToDelegate(bool finished, bool ok, int error);
    void join();

    void* m_file;  // SNDFILE
    int m_rate;
    int m_channels;
    int64_t m_frames;
    std::atomic<int> m_loops{0};
    std::atomic<float> m_volume{1.0f};
    std::atomic<int64_t> m_position{0};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_loopsPlayed{0};
    std::mutex m_threadMutex;
    std::thread m_thread;
    std::shared_ptr<DelegateBox> m_delegate = std::make_shared<DelegateBox>();
};
