/*
 * Provides two notification devices, a sound player and a vibrator, and an enumerator that makes
 * them by list index. The sound device resolves its resource name to a file inside the bundle's
 * resource folder, replaces and prepares its player, and plays it on setPlaying. A helper takes
 * the player's delegate messages and calls back to notify the listeners when playback ends or
 * fails. The vibrator buzzes once, or posts a block to the main loop that starts a repeating
 * timer. It shares a Timer with that block; stop and the destructor bump its generation, so a
 * block still pending starts nothing.
 */
#include "ios/devices/iOSNotificationDevices.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/logging/UniLogger.h"
#include "ios/platform/audio/AudioSession.h"
#include "ios/platform/audio/MainBundle.h"
#include "ios/platform/audio/SystemSound.h"

namespace {
// The order of these two names in the list decides which device createDevice makes: index 0 plays
// sound and index 1 vibrates.
constexpr const char* kAudioName = "Audio Notification";
constexpr const char* kVibrationName = "Vibration Notification";
}  // namespace

// ---- iOSNotificationHelper

iOSNotificationHelper::iOSNotificationHelper(ResourcePlayerAudio_iOSAudioNotification* player)
    : m_logger(UniLogger::getLogger("zerevedivuzevor.iOSNotificationHelper")), m_resPlayer(player) {
    (void)m_logger, (void)m_isLooping;
}

void iOSNotificationHelper::handleVibration() { AudioServicesPlaySystemSound(kSystemSoundID_Vibrate); }

// Both the end of playback and a decode error count as finished; a helper made with no player, as
// the vibrator's is, does nothing.
void iOSNotificationHelper::audioPlayerDidFinishPlaying(AudioPlayer*, bool) {
    if (m_resPlayer)
        m_resPlayer->onPlayerFinished();
}

void iOSNotificationHelper::audioPlayerDecodeErrorDidOccur(AudioPlayer*, int) {
    if (m_resPlayer)
        m_resPlayer->onPlayerFinished();
}

// ---- ResourcePlayerAudio_iOSAudioNotification

ResourcePlayerAudio_iOSAudioNotification::ResourcePlayerAudio_iOSAudioNotification(const char* deviceName)
    : ResourcePlayerAudio(deviceName),
      m_helper(std::make_unique<iOSNotificationHelper>(this)),
      m_logger(UniLogger::getLogger("zerevedivuzevor.ResourcePlayerAudio_iOSAudioNotification")) {}

// The delegate is cleared before the stop and before the helper is freed, so no delegate message
// reaches a freed helper.
ResourcePlayerAudio_iOSAudioNotification::~ResourcePlayerAudio_iOSAudioNotification() {
    std::lock_guard lock(m_mutex);
    if (m_player) {
        m_player->setDelegate(nullptr);
        m_player->stop();
        m_player.reset();
    }
    m_helper.reset();
}

// Example: "tones/ring.caf" in folder F gives "F/tones/ring.caf"; "a/../b" and "/x" give empty,
// while "..x" and "a//b" pass.
std::string ResourcePlayerAudio_iOSAudioNotification::resourceFilePath(const std::string& folder,
                                                                      const std::string& name) {
    // Names come from the settings: keep them inside the resource folder.
    if (folder.empty() || name.empty() || name.front() == '/')
        return {};
    size_t start = 0;
    // `<=` also checks the last part after a trailing slash; start = end + 1 passes the size once
    // the last part is done, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2)
            return {};
        start = end + 1;
    }
    return folder + "/" + name;
}

bool ResourcePlayerAudio_iOSAudioNotification::handle_load() {
    std::string path = resourceFilePath(MainBundle::resourcePath(), getResourceName().c_str());
    if (path.empty()) {
        m_logger->error("Cannot create notification Audio Player");
        return false;
    }
    // The old player is taken out under the lock and stopped outside it, so it is gone even when
    // the new load fails; startPlayback then finds no player.
    std::unique_ptr<AudioPlayer> old;
    {
        std::lock_guard lock(m_mutex);
        old = std::move(m_player);
    }
    if (old) {
        old->setDelegate(nullptr);
        old->stop();
    }
    // Only a regular file is loaded; a missing path or a directory fails without a player.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::unique_ptr<AudioPlayer> player = AudioPlayer::createWithContentsOfFile(path);
    if (!player)
        return false;
    // Prepared before it is published under the lock, so startPlayback never sees an unprepared
    // player.
    player->prepareToPlay();
    std::lock_guard lock(m_mutex);
    m_player = std::move(player);
    return true;
}

// Setting the current state again is a no-op. The flag takes the new value even when no player
// could start, and the result is always true.
bool ResourcePlayerAudio_iOSAudioNotification::setPlaying(bool playing) {
    if (m_playing.load() == playing)
        return true;
    if (playing)
        startPlayback();
    else
        stopPlayback();
    m_playing.store(playing);
    return true;
}

void ResourcePlayerAudio_iOSAudioNotification::startPlayback() {
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_player) {
            m_player->setVolume(1.0f);
            // The loop count is 100 when repeating and 0 for a single play; the position is reset
            // to the start each time.
            m_player->setNumberOfLoops(isRepeat() ? 100 : 0);
            m_player->setCurrentTime(0);
            m_player->play();
            m_player->setDelegate(m_helper.get());
            started = true;
        }
    }
    // With no player loaded, listeners are told at once, as if playback had ended.
    if (!started) {
        notifyListeners();
        m_logger->error("Cannot access resource path");
    }
    m_logger->debug("Notification playback started.");
}

void ResourcePlayerAudio_iOSAudioNotification::stopPlayback() {
    {
        std::lock_guard lock(m_mutex);
        // The stop is skipped when the player has already finished.
        if (m_player && m_player->isPlaying())
            m_player->stop();
    }
    m_logger->debug("Notification playback stopped.");
}

void ResourcePlayerAudio_iOSAudioNotification::onPlayerFinished() { notifyListeners(); }

// ---- ResourcePlayerAudio_iOSVibrationNotification

ResourcePlayerAudio_iOSVibrationNotification::ResourcePlayerAudio_iOSVibrationNotification(const char* deviceName)
    : ResourcePlayerAudio(deviceName),
      m_logger(UniLogger::getLogger("zerevedivuzevor.ResourcePlayerAudio_iOSVibrationNotification")) {}

// Bumping the generation under the lock makes any block still queued on the main loop return
// without starting a timer; a running timer is cancelled.
ResourcePlayerAudio_iOSVibrationNotification::~ResourcePlayerAudio_iOSVibrationNotification() {
    std::lock_guard lock(m_timer->mutex);
    ++m_timer->generation;
    if (m_timer->id)
        MainLoop::main().cancel(m_timer->id);
    m_timer->id = 0;
}

bool ResourcePlayerAudio_iOSVibrationNotification::setPlaying(bool playing) {
    if (m_playing.load() == playing)
        return true;
    if (playing)
        startVibration();
    else
        stopVibration();
    m_playing.store(playing);
    return true;
}

bool ResourcePlayerAudio_iOSVibrationNotification::hasTimer() {
    std::lock_guard lock(m_timer->mutex);
    return m_timer->id != 0;
}

void ResourcePlayerAudio_iOSVibrationNotification::startVibration() {
    // Vibration runs only in the solo-ambient audio category; in any other category listeners are
    // notified at once and nothing vibrates.
    if (AudioSession::shared().category() != AudioSession::CategorySoloAmbient) {
        notifyListeners();
        m_logger->error("Cannot access start vibration");
        m_logger->debug("Vibration notification started.");
        return;
    }
    // The previous helper is dropped here; a running timer's closure keeps its own shared copy
    // until the timer is cancelled.
    m_helper.reset();
    uint64_t generation;
    {
        // Cancels any earlier timer and takes a new generation, so a block posted by an earlier
        // start becomes stale.
        std::lock_guard lock(m_timer->mutex);
        if (m_timer->id)
            MainLoop::main().cancel(m_timer->id);
        m_timer->id = 0;
        generation = ++m_timer->generation;
    }
    if (isRepeat()) {
        m_helper = std::make_shared<iOSNotificationHelper>(nullptr);
        std::shared_ptr<Timer> timer = m_timer;
        std::shared_ptr<iOSNotificationHelper> helper = m_helper;
        // The block captures shared copies of the Timer and the helper, so it stays valid if it
        // runs after this device is destroyed.
        MainLoop::main().async([timer, helper, generation] {
            std::lock_guard lock(timer->mutex);
            // A stop (or the device's end) came first: no vibration.
            if (timer->generation != generation)
                return;
            AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
            // The first buzz comes at once, then one every kRepeatMs (2000 ms) until the timer is
            // cancelled.
            timer->id = MainLoop::main().every(kRepeatMs, [helper] { helper->handleVibration(); });
        });
    } else {
        // A single buzz blocks the calling thread for 1000 ms before listeners are told that it
        // ended.
        AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        notifyListeners();
    }
    m_logger->debug("Vibration notification started.");
}

void ResourcePlayerAudio_iOSVibrationNotification::stopVibration() {
    m_logger->debug("Vibration notification stopped.");
    // The same invalidation as the destructor; a block not yet run sees the new generation and
    // starts no timer.
    std::lock_guard lock(m_timer->mutex);
    ++m_timer->generation;
    if (m_timer->id)
        MainLoop::main().cancel(m_timer->id);
    m_timer->id = 0;
}

// ---- MMEnumeratorNotificationDevices_iOS

MMEnumeratorNotificationDevices_iOS::MMEnumeratorNotificationDevices_iOS()
    : UniEnumerator("default iOS notification enumerator", UniDevice::DEVICE_UNKNOWN) {
    refresh();
}

UniStrArray MMEnumeratorNotificationDevices_iOS::getDeviceNames() {
    // Always the same two names, audio then vibration.
    return m_list.refresh({kAudioName, kVibrationName});
}

UniStr MMEnumeratorNotificationDevices_iOS::getDefaultName() { return m_list.first(); }

// Only indices 0 and 1 that are also within the stored list are resource players; any other index
// is unknown.
UniDevice::DeviceClass MMEnumeratorNotificationDevices_iOS::getDeviceClass(int index) {
    if ((index == 0 || index == 1) && index < m_list.size())
        return UniDevice::RESOURCE_PLAYER_AUDIO;
    return UniDevice::DEVICE_UNKNOWN;
}

// An index the list cannot supply gives null; the caller owns the device that is returned.
UniDevice* MMEnumeratorNotificationDevices_iOS::createDevice(int index) {
    UniStr name;
    if (!m_list.get(index, name))
        return nullptr;
    if (index == 1)
        return new ResourcePlayerAudio_iOSVibrationNotification(name.c_str());
    if (index == 0)
        return new ResourcePlayerAudio_iOSAudioNotification(name.c_str());
    return nullptr;
}
