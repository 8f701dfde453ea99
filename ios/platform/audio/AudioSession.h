#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class MainLoop;

// The process's audio session: category with its option mask, preferred
// sample rate and I/O buffer duration, activation, and the interruptions a
// driver or a test raises. Calls answer false with an error (code and
// localized description) when they fail; failures can be injected.
class AudioSession {
public:
    enum Category : uint32_t {
        CategoryAmbient = 1,
        CategorySoloAmbient,
        CategoryPlayback,
        CategoryRecord,
        CategoryPlayAndRecord,
    };
    static constexpr uint32_t OptionMixWithOthers = 1;
    static constexpr uint32_t OptionAllowBluetooth = 4;
    static constexpr uint32_t OptionDefaultToSpeaker = 8;

    // Interruption states handed to the listener.
    static constexpr uint32_t kInterruptionEnd = 0;
    static constexpr uint32_t kInterruptionBegin = 1;
    using InterruptionListener = void (*)(void* context, uint32_t state);

    struct Error {
        int64_t code = 0;
        std::string description;
    };

    enum class Call { SetCategory, SetPreferredSampleRate, SetPreferredIOBufferDuration, SetActive, Initialize };

    static AudioSession& shared();

    bool setCategory(Category category, uint32_t options, Error* error = nullptr);
    bool setPreferredSampleRate(double rate, Error* error = nullptr);
    bool setPreferredIOBufferDuration(double seconds, Error* error = nullptr);
    bool setActive(bool active, Error* error = nullptr);

    Category category() const;
    uint32_t categoryOptions() const;
    double preferredSampleRate() const;
    double preferredIOBufferDuration() const;
    bool isActive() const;
    // Activations and deactivations so far (successful ones).
    int activations() const;
    int deactivations() const;

    // Initialises the session once for the loop's main thread: the listener
    // hears interruptions there. A second call answers false (already
    // initialised) and keeps the first listener.
    bool initialize(MainLoop* loop, InterruptionListener listener, void* context, Error* error = nullptr);
    bool isInitialized() const;

    // Raised by a driver or test, any thread: the session goes inactive
    // (begin) and the listener runs on the main loop with the state.
    void beginInterruption();
    void endInterruption();

    // The next count calls of that kind fail with the error.
    void failNext(Call call, int count, int64_t code, std::string description);

    // Back to the defaults (solo ambient, no options, 44100 Hz, 0.023 s,
    // inactive, not initialised, no faults).
    void reset();

private:
    AudioSession();
    bool takeFault(Call call, Error* error);
    void raise(uint32_t state);

    mutable std::mutex m_mutex;
    Category m_category;
    uint32_t m_options;
    double m_rate;
    double m_duration;
    bool m_active;
    int m_activations;
    int m_deactivations;
    MainLoop* m_loop;
    InterruptionListener m_listener;
    void* m_context;
    struct Fault {
        int count = 0;
        int64_t code = 0;
        std::string description;
    } m_faults[5];
};
