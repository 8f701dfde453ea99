#include "engine/platform/LinuxNotificationDevices.h"

#include <chrono>

#include "base/logging/UniLogger.h"

// ---- LinuxResourcePlayer

LinuxResourcePlayer::LinuxResourcePlayer(const LinuxAudioDeviceSpec& spec)
    : ResourcePlayer(spec.deviceClass, spec.name.c_str()),
      m_spec(spec),
      m_logger(UniLogger::getLogger("LinuxResourcePlayer")) {}

LinuxResourcePlayer::~LinuxResourcePlayer() {
    // Wakes and joins a running pattern's thread, except when called on that thread, which is left
    // to the detach below.
    setPlaying(false);
    // Only left when the last reference went on the device's own thread.
    if (m_thread.joinable()) m_thread.detach();
}

bool LinuxResourcePlayer::handle_load() {
    if (getResourceName().isEmpty()) return false;
    m_logger->info("%s \"%s\": resource \"%s\"%s", getDeviceClassName(getDeviceClass()), m_spec.name.c_str(),
                   getResourceName().c_str(), isRepeat() ? " in a loop" : "");
    return true;
}

bool LinuxResourcePlayer::isPlaying() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_playing;
}

int LinuxResourcePlayer::getStartCount() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_starts;
}

bool LinuxResourcePlayer::setPlaying(bool playing) {
    std::thread ended;
    {
        std::unique_lock<std::mutex> g(m_mutex);
        if (playing) {
            if (m_playing) return true;
            // A thread whose pattern ended by itself is taken out and joined outside the lock
            // before a new one starts.
            ended = std::move(m_thread);
        } else {
            const bool was = m_playing;
            m_playing = false;
            // Joining the calling thread itself would throw, so on the pattern's own thread
            // m_thread is left in place.
            if (m_thread.get_id() != std::this_thread::get_id()) ended = std::move(m_thread);
            g.unlock();
            m_wake.notify_all();
            // Joined after unlocking, because run needs m_mutex to see the stop and return.
            if (ended.joinable()) ended.join();
            if (was)
                m_logger->info("%s \"%s\": stopped", getDeviceClassName(getDeviceClass()), m_spec.name.c_str());
            return true;
        }
    }
    if (ended.joinable()) ended.join();  // the last pattern ended by itself
    std::lock_guard<std::mutex> g(m_mutex);
    // Another caller may have started a pattern while the lock was released for the join.
    if (m_playing) return true;
    m_playing = true;
    ++m_starts;
    m_logger->info("%s \"%s\": playing \"%s\"", getDeviceClassName(getDeviceClass()), m_spec.name.c_str(),
                   getResourceName().c_str());
    m_thread = std::thread([this] { run(); });
    return true;
}

void LinuxResourcePlayer::run() {
    {
        std::unique_lock<std::mutex> g(m_mutex);
        // The deadline is taken before waiting: with durationMs 500, a non-repeating pattern ends
        // about 500 ms after it starts unless stopped first.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_spec.durationMs);
        if (isRepeat())
            m_wake.wait(g, [this] { return !m_playing; });
        else
            m_wake.wait_until(g, end, [this] { return !m_playing; });
        if (!m_playing) return;  // stopped: the asker knows
        // Cleared before reporting, so isPlaying already answers false when listeners are told.
        m_playing = false;
    }
    m_logger->info("%s \"%s\": ended", getDeviceClassName(getDeviceClass()), m_spec.name.c_str());
    notifyListeners();
}

// ---- LinuxEnumeratorNotification

LinuxEnumeratorNotification::LinuxEnumeratorNotification(UniDevice::DeviceClass only)
    : UniEnumerator("LinuxNotification", only), m_only(only) {}

std::vector<LinuxAudioDeviceSpec> LinuxEnumeratorNotification::specs() {
    std::vector<LinuxAudioDeviceSpec> out;
    for (const LinuxAudioDeviceSpec& s : LinuxAudioDeviceCatalog::instance().listNotification())
        if (m_only == UniDevice::DEVICE_UNKNOWN || s.deviceClass == m_only) out.push_back(s);
    return out;
}

UniDevice::DeviceClass LinuxEnumeratorNotification::getDeviceClass(int index) {
    const UniStr name = getDeviceName(index);
    for (const LinuxAudioDeviceSpec& s : specs())
        if (name.view() == s.name) return s.deviceClass;
    return UniDevice::DEVICE_UNKNOWN;
}

UniDevice* LinuxEnumeratorNotification::createDevice(int index) {
    const UniStr name = getDeviceName(index);
    for (const LinuxAudioDeviceSpec& s : specs()) {
        if (name.view() != s.name) continue;
        // The first entry of that name decides; a non-creatable entry or a class with no device
        // type here gives null.
        if (!s.creatable) return nullptr;
        if (s.deviceClass == UniDevice::RENDERER_AUDIO) return new LinuxRendererAudio(s);
        if (isResourcePlayerClass(s.deviceClass)) return new LinuxResourcePlayer(s);
        return nullptr;
    }
    return nullptr;
}

UniStrArray LinuxEnumeratorNotification::getDeviceNames() {
    UniStrArray names;
    for (const LinuxAudioDeviceSpec& s : specs()) names.add(s.name.c_str());
    return names;
}

UniStr LinuxEnumeratorNotification::getDefaultName() {
    const std::vector<LinuxAudioDeviceSpec> all = specs();
    return all.empty() ? UniStr("") : UniStr(all.front().name.c_str());
}
