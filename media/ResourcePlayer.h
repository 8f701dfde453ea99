#pragma once

#include "base/devices/DeviceEnumerator.h"
#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"
#include "media/DeviceListenerList.h"

class ResourcePlayer;

// Told when a resource player's playback ends or cannot start, on the
// player's own thread or callback queue.
class ListenerResourcePlayer : public virtual ReferencedObject {
public:
    virtual void onResourcePlayerEvent(ResourcePlayer* player) { (void)player; }
};

// A device that plays a named resource (a notification sound, a vibration
// pattern) once or in a loop. The platform implements loading and playing;
// implementations call notifyListeners at the end of playback.
class ResourcePlayer : public UniDevice {
public:
    ResourcePlayer(DeviceClass deviceClass, const char* deviceName);
    ~ResourcePlayer() override;

    // Stores name and repeat (even when loading fails), then handle_load.
    virtual bool setResource(const char* name, bool repeat);
    // Adding a listed listener again changes nothing (false).
    virtual bool addListener(ListenerResourcePlayer* l);
    virtual void removeListener(ListenerResourcePlayer* l);
    virtual void removeAllListeners();

    // Finds and prepares the resource; false when it is missing.
    virtual bool handle_load() = 0;
    virtual bool handle_isValid() = 0;
    virtual bool isPlaying() = 0;
    // Starts or stops; asking for the current state again does nothing
    // and answers true.
    virtual bool setPlaying(bool playing) = 0;

    // Tells every listener, one referenced entry at a time, without the
    // list's lock.
    void notifyListeners();

    const UniStr& getResourceName() const { return m_resource; }
    bool isRepeat() const { return m_repeat; }
    int getListenerCount() const { return m_listeners.size(); }

private:
    DeviceListenerList<ListenerResourcePlayer> m_listeners;
    UniStr m_resource;
    bool m_repeat = false;
};

// A player of sounds.
class ResourcePlayerAudio : public ResourcePlayer {
public:
    explicit ResourcePlayerAudio(const char* deviceName);
    ~ResourcePlayerAudio() override;
};
