/*
 * Connects a camera input to a video data output through a session. The session holds at most one
 * input and one output. While it runs, the output's own thread asks the session for its camera and
 * frame size, renders each picture from the camera's frame source and hands it to the delegate.
 * Session state sits under the session mutex. The output thread is started and joined outside that
 * mutex, because the thread itself calls back into the session.
 */
#include "ios/platform/capture/CaptureSession.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(std::shared_ptr<CaptureDevice> device) {
    // A null device, or one whose config forbids inputs, gives null. The constructor is private,
    // so make_shared cannot reach it.
    if (!device || !device->config().inputCreatable) return nullptr;
    return std::shared_ptr<CaptureDeviceInput>(new CaptureDeviceInput(std::move(device)));
}

VideoDataOutput::VideoDataOutput() = default;

VideoDataOutput::~VideoDataOutput() { stopThread(); }

// Stores nothing; it only reports whether the format is the one the output renders.
bool VideoDataOutput::setPixelFormat(uint32_t format) { return format == PixelBuffer::kFormat420v; }

void VideoDataOutput::setSampleBufferDelegate(SampleBufferDelegate* delegate, const std::string& queueLabel) {
    // Taking the delivery mutex waits for a delegate call in progress, because run holds it around
    // captureOutput. An empty label keeps the previous one. The label is read when the thread
    // starts.
    std::lock_guard lock(m_deliveryMutex);
    m_delegate = delegate;
    if (!queueLabel.empty()) m_label = queueLabel;
}

std::map<std::string, int64_t> VideoDataOutput::videoSettings() const {
    CaptureSession* s = m_session.load();
    if (!s) return {};
    int w = 0, h = 0;
    s->frameSize(w, h);
    return {{"Width", w}, {"Height", h}, {"PixelFormatType", PixelBuffer::kFormat420v}};
}

void VideoDataOutput::attach(CaptureSession* session) { m_session = session; }

void VideoDataOutput::startThread() {
    std::lock_guard lock(m_threadMutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    // The joinable check prevents a second thread. m_stop is cleared so a restart after stopThread
    // runs.
    m_thread = std::thread([this] { run(); });
}

void VideoDataOutput::stopThread() {
    // The thread is moved out under the lock but joined outside it. run must retake m_threadMutex
    // to leave its wait, so joining with the lock held would never return.
    std::thread t;
    {
        std::lock_guard lock(m_threadMutex);
        m_stop = true;
        t = std::move(m_thread);
    }
    m_wake.notify_all();
    if (t.joinable()) t.join();
}

void VideoDataOutput::run() {
    {
        std::lock_guard lock(m_deliveryMutex);
        // Thread names are limited to 16 bytes including the terminator, hence the 15-character
        // cut.
        pthread_setname_np(pthread_self(), m_label.substr(0, 15).c_str());
    }
    using Clock = std::chrono::steady_clock;
    auto due = Clock::now();
    for (uint64_t index = 0;; ++index) {
        CaptureSession* session = m_session.load();
        std::shared_ptr<CaptureDevice> camera = session ? session->camera() : nullptr;
        // A fixed duration set on the device wins, then the first range's shortest duration, then
        // the default. With the default range of 1 to 30 that is 33333333 ns.
        int64_t period = kDefaultFrameDurationNs;
        if (camera) {
            if (camera->activeMinFrameDuration() > 0)
                period = camera->activeMinFrameDuration();
            else if (!camera->activeFormatRanges().empty() && camera->activeFormatRanges()[0].minFrameDuration > 0)
                period = camera->activeFormatRanges()[0].minFrameDuration;
        }
        {
            std::unique_lock lock(m_threadMutex);
            // Sleeps until the frame is due. Returns at once once stopThread sets m_stop, whether
            // before or during the wait.
            if (m_wake.wait_until(lock, due, [this] { return m_stop; })) return;
        }
        // Deadlines advance by whole periods from the first one, so timing does not drift. When
        // late and discarding, the next deadline restarts one period from now, dropping the missed
        // frames.
        due += std::chrono::nanoseconds(period);
        // Late: the delegate took longer than a period; skip what was missed.
        if (m_discardLate && due < Clock::now()) due = Clock::now() + std::chrono::nanoseconds(period);
        // Without an input no picture is made, but index still advances.
        if (!camera) continue;
        int w = 0, h = 0;
        // A source with its own size (a file) sets it; otherwise the preset's size is used.
        if (!camera->source().nativeSize(w, h)) session->frameSize(w, h);
        // A requested stride no wider than the picture is ignored, and rows are packed.
        PixelBuffer buffer(w, h, m_bytesPerRow.load() > w ? m_bytesPerRow.load() : 0);
        if (!camera->source().render(buffer, index)) continue;
        // The delegate runs with the delivery mutex held, so swapping the delegate cannot
        // interleave with a call.
        std::lock_guard lock(m_deliveryMutex);
        if (m_delegate) {
            m_delegate->captureOutput(*this, buffer);
            ++m_delivered;
        }
    }
}

CaptureSession::~CaptureSession() {
    // Stopping joins the output thread before detaching, so run no longer touches this session
    // afterwards.
    stopRunning();
    if (m_output) m_output->attach(nullptr);
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(m_mutex);
    ++m_configuring;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard lock(m_mutex);
    // An unmatched commit is ignored, so the count never drops below zero.
    if (m_configuring > 0) --m_configuring;
}

bool CaptureSession::isConfiguring() const {
    std::lock_guard lock(m_mutex);
    return m_configuring > 0;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    std::lock_guard lock(m_mutex);
    // The initial preset "high" is not a known preset, so it is checked as medium, the size
    // frameSize gives it. Only an empty session accepts an input.
    return input && m_inputs.empty() && input->device()->config().sessionAccepts &&
           input->device()->supportsPreset(m_preset == "high" ? CapturePreset::kMedium : m_preset);
}

bool CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) return false;
    std::lock_guard lock(m_mutex);
    m_inputs.push_back(input);
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard lock(m_mutex);
    m_inputs.erase(std::remove(m_inputs.begin(), m_inputs.end(), input), m_inputs.end());
}

bool CaptureSession::hasInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    std::lock_guard lock(m_mutex);
    return std::find(m_inputs.begin(), m_inputs.end(), input) != m_inputs.end();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard lock(m_mutex);
    return m_inputs;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<VideoDataOutput>& output) const {
    std::lock_guard lock(m_mutex);
    // Refuses a second output here and refuses an output already attached to any session.
    return output && !m_output && !output->m_session.load();
}

bool CaptureSession::addOutput(const std::shared_ptr<VideoDataOutput>& output) {
    if (!canAddOutput(output)) return false;
    bool running;
    {
        std::lock_guard lock(m_mutex);
        m_output = output;
        // Running is read under the lock, but the thread starts after the lock is released,
        // because run calls camera(), which takes this mutex.
        running = m_running;
    }
    output->attach(this);
    if (running) output->startThread();
    return true;
}

bool CaptureSession::presetTakenLocked(const std::string& preset) const {
    int w, h;
    // Must be called with m_mutex held. Unknown presets, "high" included, are refused, so once
    // changed the preset cannot return to "high".
    if (!CapturePreset::size(preset, w, h)) return false;
    for (const auto& in : m_inputs)
        if (!in->device()->supportsPreset(preset)) return false;
    return true;
}

bool CaptureSession::canSetSessionPreset(const std::string& preset) const {
    std::lock_guard lock(m_mutex);
    return presetTakenLocked(preset);
}

bool CaptureSession::setSessionPreset(const std::string& preset) {
    std::lock_guard lock(m_mutex);
    if (!presetTakenLocked(preset)) return false;
    m_preset = preset;
    return true;
}

std::string CaptureSession::sessionPreset() const {
    std::lock_guard lock(m_mutex);
    return m_preset;
}

void CaptureSession::startRunning() {
    std::shared_ptr<VideoDataOutput> output;
    {
        std::lock_guard lock(m_mutex);
        // Repeated starts are no-ops. The output thread is started outside the lock, as in
        // addOutput.
        if (m_running) return;
        m_running = true;
        output = m_output;
    }
    if (output) output->startThread();
}

void CaptureSession::stopRunning() {
    std::shared_ptr<VideoDataOutput> output;
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) return;
        m_running = false;
        output = m_output;
    }
    if (output) output->stopThread();
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

std::shared_ptr<CaptureDevice> CaptureSession::camera() const {
    std::lock_guard lock(m_mutex);
    return m_inputs.empty() ? nullptr : m_inputs.front()->device();
}

void CaptureSession::frameSize(int& width, int& height) const {
    std::lock_guard lock(m_mutex);
    // The default preset films at the medium size.
    if (!CapturePreset::size(m_preset, width, height)) CapturePreset::size(CapturePreset::kMedium, width, height);
}
