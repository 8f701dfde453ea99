/*
 * Base of resource players: stores the resource name and the repeat flag before asking the
 * subclass to load, and keeps the listeners that are told when playback ends.
 */
#include "media/ResourcePlayer.h"

ResourcePlayer::ResourcePlayer(DeviceClass deviceClass, const char* deviceName) : UniDevice(deviceClass, deviceName) {}

ResourcePlayer::~ResourcePlayer() { removeAllListeners(); }

bool ResourcePlayer::setResource(const char* name, bool repeat) {
    // A null name is stored as an empty string.
    m_resource = UniStr(name ? name : "");
    m_repeat = repeat;
    return handle_load();
}

bool ResourcePlayer::addListener(ListenerResourcePlayer* l) { return m_listeners.add(l); }

void ResourcePlayer::removeListener(ListenerResourcePlayer* l) { m_listeners.remove(l); }

void ResourcePlayer::removeAllListeners() { m_listeners.removeAll(); }

void ResourcePlayer::notifyListeners() {
    m_listeners.forEach([&](ListenerResourcePlayer* l) {
        l->onResourcePlayerEvent(this);
        // Answering true keeps the walk going to each listener.
        return true;
    });
}

ResourcePlayerAudio::ResourcePlayerAudio(const char* deviceName) : ResourcePlayer(RESOURCE_PLAYER_AUDIO, deviceName) {}

ResourcePlayerAudio::~ResourcePlayerAudio() = default;
