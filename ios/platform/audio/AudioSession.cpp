/*
 * Keeps one process-wide audio session whose state sits behind a single mutex. Each setter first
 * consumes an injected fault for its call kind, then validates, then stores, so a failed call
 * leaves the state as it was. initialize records a loop, listener and context once. Interruptions
 * post the listener call to that loop, and a begin also marks an active session inactive. reset,
 * which the constructor also runs, restores every default and clears all fault slots.
 */
#include "ios/platform/audio/AudioSession.h"

#include "ios/platform/MainLoop.h"

namespace {
// Codes the session answers with, as the phone's session does.
constexpr int64_t kErrorAlreadyInitialized = 0x696E6974;  // 'init'
}

// A function-local static, so the one instance is built on first use and that construction is
// thread-safe under C++11.
AudioSession& AudioSession::shared() {
    static AudioSession session;
    return session;
}

AudioSession::AudioSession() { reset(); }

void AudioSession::reset() {
    std::lock_guard lock(m_mutex);
    m_category = CategorySoloAmbient;
    m_options = 0;
    m_rate = 44100;
    m_duration = 0.023;
    m_active = false;
    m_activations = 0;
    m_deactivations = 0;
    m_loop = nullptr;
    m_listener = nullptr;
    m_context = nullptr;
    for (auto& f : m_faults) f = Fault{};
}

// The caller must already hold m_mutex; it is not taken here because std::mutex is not recursive.
// With count 2, the next two calls of that kind fail and the third proceeds; a count of zero or
// below never fails.
bool AudioSession::takeFault(Call call, Error* error) {
    Fault& f = m_faults[static_cast<int>(call)];
    if (f.count <= 0) return false;
    --f.count;
    if (error) *error = Error{f.code, f.description};
    return true;
}

// Replaces whatever fault was pending for that call, so a count of 0 clears it.
void AudioSession::failNext(Call call, int count, int64_t code, std::string description) {
    std::lock_guard lock(m_mutex);
    m_faults[static_cast<int>(call)] = Fault{count, code, std::move(description)};
}

bool AudioSession::setCategory(Category category, uint32_t options, Error* error) {
    std::lock_guard lock(m_mutex);
    if (takeFault(Call::SetCategory, error)) return false;
    m_category = category;
    m_options = options;
    return true;
}

bool AudioSession::setPreferredSampleRate(double rate, Error* error) {
    std::lock_guard lock(m_mutex);
    if (takeFault(Call::SetPreferredSampleRate, error)) return false;
    // Written as a negated comparison so NaN is refused along with zero and negatives.
    if (!(rate > 0)) {
        if (error) *error = Error{-50, "The sample rate must be positive."};
        return false;
    }
    m_rate = rate;
    return true;
}

bool AudioSession::setPreferredIOBufferDuration(double seconds, Error* error) {
    std::lock_guard lock(m_mutex);
    if (takeFault(Call::SetPreferredIOBufferDuration, error)) return false;
    if (!(seconds > 0)) {
        if (error) *error = Error{-50, "The buffer duration must be positive."};
        return false;
    }
    m_duration = seconds;
    return true;
}

bool AudioSession::setActive(bool active, Error* error) {
    std::lock_guard lock(m_mutex);
    if (takeFault(Call::SetActive, error)) return false;
    // Only a change counts: two setActive(true) calls in a row add one activation.
    if (active != m_active) (active ? m_activations : m_deactivations)++;
    m_active = active;
    return true;
}

AudioSession::Category AudioSession::category() const {
    std::lock_guard lock(m_mutex);
    return m_category;
}
uint32_t AudioSession::categoryOptions() const {
    std::lock_guard lock(m_mutex);
    return m_options;
}
double AudioSession::preferredSampleRate() const {
    std::lock_guard lock(m_mutex);
    return m_rate;
}
double AudioSession::preferredIOBufferDuration() const {
    std::lock_guard lock(m_mutex);
    return m_duration;
}
bool AudioSession::isActive() const {
    std::lock_guard lock(m_mutex);
    return m_active;
}
int AudioSession::activations() const {
    std::lock_guard lock(m_mutex);
    return m_activations;
}
int AudioSession::deactivations() const {
    std::lock_guard lock(m_mutex);
    return m_deactivations;
}

bool AudioSession::initialize(MainLoop* loop, InterruptionListener listener, void* context, Error* error) {
    std::lock_guard lock(m_mutex);
    if (takeFault(Call::Initialize, error)) return false;
    // m_loop alone marks the session initialised; the fault check above runs first, so an injected
    // fault answers even a second call.
    if (m_loop) {
        if (error) *error = Error{kErrorAlreadyInitialized, "The audio session is already initialised."};
        return false;
    }
    m_loop = loop ? loop : &MainLoop::main();
    m_listener = listener;
    m_context = context;
    return true;
}

bool AudioSession::isInitialized() const {
    std::lock_guard lock(m_mutex);
    return m_loop != nullptr;
}

// Copies the loop, listener and context under the lock and posts outside it. A begin on an active
// session counts a deactivation, as setActive(false) would; an end does not reactivate. Without a
// loop or listener only the state change happens.
void AudioSession::raise(uint32_t state) {
    MainLoop* loop;
    InterruptionListener listener;
    void* context;
    {
        std::lock_guard lock(m_mutex);
        if (state == kInterruptionBegin && m_active) {
            m_active = false;
            ++m_deactivations;
        }
        loop = m_loop;
        listener = m_listener;
        context = m_context;
    }
    if (loop && listener) loop->async([listener, context, state] { listener(context, state); });
}

void AudioSession::beginInterruption() { raise(kInterruptionBegin); }
void AudioSession::endInterruption() { raise(kInterruptionEnd); }
