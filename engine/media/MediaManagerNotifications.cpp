// Notification playback and ringing of the media manager: players started
// by name on notification devices, their end reported from device threads
// and their release moved to the core's reporter thread, and the ring
// notifications that play while incoming calls wait.
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/streams/ArcHandler.h"
#include "base/streams/ByteStream.h"
#include "base/devices/DeviceRegistry.h"
#include "base/logging/UniLogger.h"
#include "codec/audio/DecoderWAV.h"
#include "codec/audio/UniWav.h"
#include "engine/core/EngineEvents.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"

namespace {

using Guard = UniLockGuard<UniMutex>;
using PlayerList = std::vector<UniRef<NotificationPlayer>>;

// Every new or restarted player may be stopped at once.
constexpr int kMinimumPlayTimeMs = 0;
// Raw resources are 16-bit mono at this rate.
constexpr int kRawPcmRate = 8000;
// Only named in the ringing log line: ringing plays the table's resources.
constexpr const char* kRingToneName = "wav/tone.wav";

// Shortcut to the process-wide device enumerator; every refresh and lookup through it in this file
// runs under m_deviceLock.
GlobalDeviceEnumerator* registry() { return GlobalDeviceEnumerator::getInstance(); }

// True only for an exact match with MediaManager::kNoDevice; an empty name does not count as "no
// device".
bool isNoDevice(const UniStr& name) { return name.view() == MediaManager::kNoDevice; }

// Case-insensitive suffix test, so "ring.WAV" matches too, and names shorter than four characters
// never match; for "a.wav" (size 5) the four bytes from offset 1 are compared.
bool endsWithWav(const UniStr& name) {
    const std::string_view v = name.view();
    return v.size() >= 4 && strncasecmp(v.data() + v.size() - 4, ".wav", 4) == 0;
}

// The name a player answers to: the display name given, else the device's.
const UniStr& effectiveName(const UniStr& device, const UniStr& displayName) {
    // Returns a reference to one of the two arguments, so the result must not outlive them;
    // startNotificationPlayback copies it into a local at once.
    return displayName.isEmpty() ? device : displayName;
}

}  // namespace

// ---- the ring-notification table

bool MediaManager::initNotifications(VorlixCfgParams& cfg, bool allowFallback) {
    m_logger->info("Initializing notification subsystem.");
    {
        // The notification devices are refreshed before the table is loaded, so entries are
        // checked against the current device list.
        Guard g(m_deviceLock);
        registry()->refresh(GDE_NOTIFICATION);
    }
    std::vector<UniRef<NotificationCfgEntry>> invalid;
    // First load with mode 0: entries that do not resolve are collected in invalid, and an empty
    // list is what the function finally reports as success.
    m_notificationCfg.load(0, cfg.ringNotifications, &invalid);
    const bool clean = invalid.empty();
    // The fall-back reload runs only when the caller allows it and the first load found invalid
    // entries; the result still reflects the first load, so a table that fell back yields false.
    const bool fellBack = allowFallback && !clean;
    if (fellBack) {
        // Emptied so the warnings below list only what the fall-back load still could not resolve.
        invalid.clear();
        m_notificationCfg.load(NotificationCfgMgr::kModeFallback | NotificationCfgMgr::kModeLog,
                               cfg.ringNotifications, &invalid);
    }
    if (m_logger->isInfoEnabled()) {
        m_logger->info("Currently selected audio notification device(s):");
        const int n = m_notificationCfg.getCount();
        for (int i = 0; i < n; ++i) {
            UniRef<NotificationCfgEntry> e = m_notificationCfg.getEntry(i);
            // Null entries are logged as <EMPTY> so the logged indices keep matching table
            // positions.
            if (!e) {
                m_logger->info(" [%d]: %s", i, "<EMPTY>");
                continue;
            }
            const std::string text = std::string("name: \"") + e->getDeviceName().c_str() + "\" class: \"" +
                                     UniDevice::getDeviceClassName(e->getDeviceClass()) + "\"";
            m_logger->info(" [%d]: %s", i, text.c_str());
        }
    }
    for (const auto& e : invalid)
        m_logger->warn("Invalid audio notification device \"%s\" class \"%s\".", e->getDeviceName().c_str(),
                       e->getDeviceClassName().c_str());
    // The core stores what the table holds after the fall-back.
    if (fellBack) cfg.ringNotifications = m_notificationCfg.toJSON();
    return clean;
}

// Passes kModeCheckOnly to the table's loader and hands back its count and the invalid entries it
// fills, unchanged.
int MediaManager::setNotificationDevices(const UniStr& json, std::vector<UniRef<NotificationCfgEntry>>* invalid) {
    return m_notificationCfg.load(NotificationCfgMgr::kModeCheckOnly, json, invalid);
}

// ---- playback

bool MediaManager::startNotificationPlayback(const UniStr& resource, int flags, ArcHandler* archive,
                                             int enumeratorType, const UniStr& device, const UniStr& displayName) {
    // Refused before any lookup or device creation while the manager is being destroyed or when
    // the device is kNoDevice.
    if (m_destroying.load() || isNoDevice(device)) return false;
    const bool loop = (flags & kPlayLoop) != 0;
    const UniStr name = effectiveName(device, displayName);

    // A resource that plays there already starts again instead.
    const PlayerList playing = activePlayers(&resource, device.isEmpty() ? device : name);
    // With an empty device the lookup matches players on any device, otherwise those answering to
    // the effective name; each is restarted, and start runs left of && so every player is started
    // even after one fails.
    if (!playing.empty()) {
        bool ok = true;
        for (const auto& p : playing) {
            p->setMinimumPlayTime(kMinimumPlayTimeMs);
            ok = p->start(loop) && ok;
        }
        return ok;
    }

    // m_deviceLock stays held for device lookup, player creation and start, until the function
    // returns.
    Guard g(m_deviceLock);
    // A zero enumeratorType means the audio renderer class; a nonzero value is cast to the
    // enumerator type, e.g. GDE_NOTIFICATION from the fall-back caller.
    UniRef<UniDevice> dev(enumeratorType != 0
                              ? registry()->getDevice(static_cast<DeviceEnumeratorType>(enumeratorType), device.c_str())
                              : registry()->getDevice(UniDevice::RENDERER_AUDIO, device.c_str()));
    // Sampled once here; later mute changes reach the player only through muteFollowingPlayers,
    // which checks the same flag.
    const bool speakerMuted = (flags & kPlayFollowSpeakerMute) != 0 && isConferenceSpeakerMuted();
    if (!dev) {
        m_logger->error("Failed to create audio renderer for device \"%s\". Cannot play resource \"%s\".",
                        device.c_str(), resource.c_str());
        return false;
    }
    UniRef<NotificationPlayer> player(createNotificationPlayer(archive, this, resource, loop, name, dev.get()));
    if (!player) return false;
    player->setMinimumPlayTime(kMinimumPlayTimeMs);
    player->setStartFlags(flags);
    if (flags & kPlayFollowSpeakerMute) player->setMuted(speakerMuted);
    // Listed before it starts: a short sound may end (and report) at once.
    {
        std::lock_guard<std::mutex> l(m_playerLock);
        m_activePlayers.push_back(player);
    }
    // On a failed start the player is taken out of the list again, and waiters in
    // drainNotificationPlayers are woken because the list may now be empty.
    if (player->start(loop)) return true;
    m_logger->error("Failed to play resource \"%s\" on  device \"%s\".", resource.c_str(), device.c_str());
    {
        std::lock_guard<std::mutex> l(m_playerLock);
        std::erase(m_activePlayers, player);
    }
    m_playersDrained.notify_all();
    return false;
}

bool MediaManager::startNotificationPlaybackWithFallback(const UniStr& resource, int flags, ArcHandler* archive,
                                                         const UniStr& device) {
    // Unlike startNotificationPlayback, destruction or a kNoDevice name returns true here: nothing
    // plays, yet the caller sees success.
    if (m_destroying.load() || isNoDevice(device)) return true;
    // kPlayOnNotificationDevice selects the notification enumerator; 0 makes
    // startNotificationPlayback use the audio renderer class.
    const int type = (flags & kPlayOnNotificationDevice) ? GDE_NOTIFICATION : 0;
    if (startNotificationPlayback(resource, flags, archive, type, device, UniStr())) return true;
    UniStrArray names;
    {
        // The renderer list is refreshed and copied under the lock; the loop below runs after it
        // is released.
        Guard g(m_deviceLock);
        registry()->refresh(UniDevice::RENDERER_AUDIO);
        names = registry()->getDeviceNames(UniDevice::RENDERER_AUDIO);
    }
    // Only the first name that differs from the requested device is tried, and its result is
    // returned either way; the requested device goes in as display name, so stop calls by that
    // name still find the player.
    for (int i = 0; i < names.size(); ++i) {
        const UniStr other = names.get(i);
        if (other.view() == device.view()) continue;
        m_logger->warn("Falling back to first available audio playback device: \"%s\"", other.c_str());
        return startNotificationPlayback(resource, flags, archive, type, other, device);
    }
    m_logger->error("No fallback device found, cannot play resource \"%s\".", resource.c_str());
    return false;
}

namespace {

// Stops each player; the AND of the answers.
bool stopAll(const PlayerList& players) {
    // stop() sits left of &&, so every player is stopped even after an earlier one fails.
    bool ok = true;
    for (const auto& p : players) ok = p->stop() && ok;
    return ok;
}

}  // namespace

// A null resource matches any resource and an empty device any display name; copies of the
// references are returned so callers start or stop players outside m_playerLock, which
// onNotificationPlayerFinished also takes.
std::vector<UniRef<NotificationPlayer>> MediaManager::activePlayers(const UniStr* resource, const UniStr& device) const {
    PlayerList matched;
    std::lock_guard<std::mutex> g(m_playerLock);
    for (const auto& p : m_activePlayers)
        if ((!resource || p->getResourceName().view() == resource->view()) &&
            (device.isEmpty() || p->getDisplayName().view() == device.view()))
            matched.push_back(p);
    return matched;
}

bool MediaManager::stopNotificationPlayback(const UniStr& resource, const UniStr& device) {
    const PlayerList matched = activePlayers(&resource, device);
    // No match counts as failure here, while stopNotificationPlaybacks counts it as success.
    return !matched.empty() && stopAll(matched);
}

bool MediaManager::stopNotificationPlaybacks(const UniStr& device) {
    const PlayerList matched = activePlayers(nullptr, device);
    return matched.empty() || stopAll(matched);
}

// Called when a player ends; the player is dropped from the active list, waiters are woken, and it
// is parked in m_finishedPlayers instead of being released here.
void MediaManager::onNotificationPlayerFinished(NotificationPlayer* player) {
    if (!player) return;
    // Retained first so that erasing it from m_activePlayers cannot drop the last reference inside
    // this call.
    UniRef<NotificationPlayer> ref = UniRef<NotificationPlayer>::retain(player);
    {
        std::lock_guard<std::mutex> g(m_playerLock);
        // Matched by pointer; a player already removed after a failed start leaves the list
        // unchanged but is still queued below.
        std::erase_if(m_activePlayers, [player](const UniRef<NotificationPlayer>& p) { return p.get() == player; });
    }
    m_playersDrained.notify_all();
    {
        std::lock_guard<std::mutex> g(m_finishedLock);
        m_finishedPlayers.push_back(std::move(ref));
    }
    // Destruction releases the finished players itself.
    if (m_core && !m_destroying.load()) m_core->postEvent(CORE_EV_NOTIFICATION_STOPPED, "");
}

int MediaManager::releaseFinishedNotificationPlayers() {
    int count = 0;
    // m_finishedLock is held only to pop one entry, so stop() runs unlocked and a report arriving
    // meanwhile is taken in the same loop; each reference is dropped at the end of its iteration
    // and the count of entries handled is returned.
    for (;;) {
        UniRef<NotificationPlayer> p;
        {
            std::lock_guard<std::mutex> g(m_finishedLock);
            if (m_finishedPlayers.empty()) break;
            p = std::move(m_finishedPlayers.front());
            // Taken from the front, so players are released in the order their ends were reported.
            m_finishedPlayers.erase(m_finishedPlayers.begin());
        }
        // Stopping waits for the device's thread, so that thread never
        // holds the last reference.
        p->stop();
        ++count;
    }
    return count;
}

int MediaManager::getActiveNotificationPlayerCount() const {
    std::lock_guard<std::mutex> g(m_playerLock);
    return static_cast<int>(m_activePlayers.size());
}

int MediaManager::getFinishedNotificationPlayerCount() const {
    std::lock_guard<std::mutex> g(m_finishedLock);
    return static_cast<int>(m_finishedPlayers.size());
}

void MediaManager::muteFollowingPlayers(bool muted) {
    std::lock_guard<std::mutex> g(m_playerLock);
    // Runs under m_playerLock; only players started with kPlayFollowSpeakerMute are changed.
    for (const auto& p : m_activePlayers)
        if (p->getStartFlags() & kPlayFollowSpeakerMute) p->setMuted(muted);
}

void MediaManager::drainNotificationPlayers() {
    // An empty device matches every player, so all of them are told to stop.
    stopNotificationPlaybacks(UniStr());
    PlayerList left;
    {
        std::unique_lock<std::mutex> lock(m_playerLock);
        // Waits up to kPlayersDrainMs for finish reports to empty the list; the predicate covers
        // spurious wakeups, and the notify_all calls in this file end the wait early.
        m_playersDrained.wait_for(lock, std::chrono::milliseconds(kPlayersDrainMs),
                                  [this] { return m_activePlayers.empty(); });
        // Players still listed after the timeout are taken out by swap, so the active list is
        // empty afterwards whatever happened.
        left.swap(m_activePlayers);
    }
    // Their references are dropped after the lock's scope ends, so no player is destroyed under
    // m_playerLock.
    left.clear();
    releaseFinishedNotificationPlayers();
}

// ---- resources

UniWav* MediaManager::loadAudioResource(const UniStr& resource, ArcHandler* archive) {
    // An explicit archive is taken with retain; otherwise the application's resource archive is
    // used, and without either nothing can be loaded.
    UniRef<ArcHandler> arc;
    if (archive)
        arc = UniRef<ArcHandler>::retain(archive);
    else if (m_core && m_core->getApplication())
        arc = UniRef<ArcHandler>(m_core->getApplication()->getResourceArchive());
    if (!arc) {
        m_logger->error("Cannot get default ArcHandler for audio playback test (\"%s\").", resource.c_str());
        return nullptr;
    }

    UniRef<UniWav> sound;
    // Names ending in .wav are decoded as WAV; any other name is read as raw 16-bit mono PCM at
    // kRawPcmRate.
    if (endsWithWav(resource)) {
        UniRef<Reader> file(arc->open(resource.c_str()));
        if (!file) {
            m_logger->error("Cannot find resource for audio playback test (\"%s\").", resource.c_str());
            return nullptr;
        }
        DecoderWAV wav(file.get());
        // Built only when the header reports channels and a sample rate; otherwise sound stays
        // null and the check below fails.
        if (wav.getChannels() > 0 && wav.getSampleRate() > 0) sound = UniRef<UniWav>(new UniWav(&wav, -1));
        if (!sound || !sound->isValid()) {
            m_logger->error("Cannot decode WAV file for audio playback test (\"%s\").", resource.c_str());
            return nullptr;
        }
        // Converted to 16 bits, then to mono; each conversion's result replaces sound, and a null
        // result ends in nullptr at the final check.
        if (sound->getBitsPerSample() != 16) sound = UniRef<UniWav>(sound->to16Bit());
        if (sound && sound->getChannels() > 1) sound = UniRef<UniWav>(sound->toMono());
    } else {
        const int64_t size = arc->getSize(resource.c_str());
        if (size < 1) {
            m_logger->error("Cannot find resource (\"%s\").", resource.c_str());
            return nullptr;
        }
        // An odd size is padded by one byte: 8001 bytes gives room 8002 and 4001 samples.
        int64_t room = size;
        if (size & 1) {
            m_logger->warn("Odd number of bytes in audio PCM resource \"%s\".", resource.c_str());
            ++room;
        }
        // Sizes above INT32_MAX leave sound null, which fails at the buffer check below.
        if (room <= INT32_MAX) sound = UniRef<UniWav>(new UniWav(static_cast<int>(room / 2), kRawPcmRate, 1, 16));
        uint8_t* data = sound ? sound->getData() : nullptr;
        if (!data) {
            m_logger->error("Cannot get memory buffer for resource \"%s\".", resource.c_str());
            return nullptr;
        }
        // Only size bytes are read into a buffer of room bytes, so the padded last byte is zeroed
        // here.
        data[room - 1] = 0;  // the pad byte of an odd size
        const int r = arc->readResource(resource.c_str(), data, size);
        if (r != ArcHandler::AHR_NO_ERROR) {
            // Short reads are refused: the rest of the buffer was never read.
            m_logger->error("Error %s loading resource \"%s\".", ArcHandler::getErrorName(r), resource.c_str());
            return nullptr;
        }
    }
    // detach hands the reference to the caller, who must release it.
    return sound && sound->isValid() ? sound.detach() : nullptr;
}

// ---- ringing

void MediaManager::ringOnLineEvent(int line, int event) {
    // m_ringingCount counts incoming calls that pass the archive and speaker checks; with two such
    // calls it is 2, the first connect leaves 1 and ringing continues, the second disconnect
    // reaches 0 and stops it.
    if (event == CALL_EVENT_STATE_INCOMING) {
        UniRef<ArcHandler> archive;
        if (m_core && m_core->getApplication())
            archive = UniRef<ArcHandler>(m_core->getApplication()->getResourceArchive());
        if (!archive) {
            m_logger->warn("Could not access arcHandler when trying to play ringing notifications");
            return;
        }
        const VorlixCfgParams cfg = m_core->getCfgParams();
        // A speaker set to kNoDevice suppresses ringing, and the call is not counted.
        if (isNoDevice(cfg.speakerDevice)) return;
        m_logger->info("Starting ringing notification playbacks (%s) on line: %d", kRingToneName, line);
        // Playback restarts when the table has changed since the last snapshot, even while other
        // calls are already ringing.
        if (m_ringingCount == 0 || !m_notificationCfg.isSnapshotCurrent()) startRinging(archive.get());
        ++m_ringingCount;
    } else if (event == CALL_EVENT_STATE_CONNECTED || event == CALL_EVENT_STATE_DISCONNECTED) {
        // The count never goes below zero, so connect or disconnect events without a counted
        // incoming call do nothing.
        if (m_ringingCount > 0 && --m_ringingCount == 0) {
            stopRinging();
            m_logger->info("Stopping ringing notification playbacks");
        }
    }
}

void MediaManager::startRinging(ArcHandler* archive) {
    // The previous snapshot is used to stop the old ringing before a new snapshot replaces it.
    stopRinging();
    m_notificationCfg.takeSnapshot();
    const int n = m_notificationCfg.getSnapshotCount();
    for (int i = 0; i < n; ++i) {
        UniRef<NotificationCfgEntry> e = m_notificationCfg.getSnapshotEntry(i);
        // Each snapshot entry plays with the fall-back path, which may move it to another
        // renderer.
        if (e) startNotificationPlaybackWithFallback(e->getResourceName(), kRingFlags, archive, e->getDeviceName());
    }
}

// Stops by each snapshot entry's resource and device name, the name a fall-back player answers to;
// clearing the snapshot makes a second call do nothing.
void MediaManager::stopRinging() {
    const int n = m_notificationCfg.getSnapshotCount();
    for (int i = 0; i < n; ++i) {
        UniRef<NotificationCfgEntry> e = m_notificationCfg.getSnapshotEntry(i);
        if (e) stopNotificationPlayback(e->getResourceName(), e->getDeviceName());
    }
    m_notificationCfg.clearSnapshot();
}

int MediaManager::getRingingCount() const {
    Guard g(m_deviceLock);
    return m_ringingCount;
}
