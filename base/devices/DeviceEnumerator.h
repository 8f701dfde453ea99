#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"

// A media device. The creator hands out the first reference.
class UniDevice : public ReferencedObject {
public:
    enum DeviceClass : int32_t {
        DEVICE_UNKNOWN = 0,
        RENDERER_AUDIO = 1,
        RENDERER_VIDEO = 2,
        CAPTURER_AUDIO = 3,
        CAPTURER_VIDEO = 4,
        RESOURCE_PLAYER_AUDIO = 5,
        MIXER_RENDERER_AUDIO = 6,
        MIXER_CAPTURER_AUDIO = 7,
        FLASHER = 8,
        VIBRATOR = 9,
        RINGER = 10,
    };

    UniDevice(DeviceClass deviceClass, const char* name);
    ~UniDevice() override;

    // The implementation class's name.
    virtual const char* getClassName() const = 0;

    DeviceClass getDeviceClass() const { return m_class; }
    const UniStr& getName() const { return m_name; }

    // "RendererAudio" ...; "Unknown" outside 1..10.
    static const char* getDeviceClassName(int deviceClass);
    // Whole text, ignoring case; DEVICE_UNKNOWN when nothing matches.
    static DeviceClass parseDeviceClass(const char* text);

private:
    DeviceClass m_class;
    UniStr m_name;
};

// Knows the devices of one kind present on the machine. Platform code
// supplies getDeviceNames, getDefaultName and createDevice; the names are
// read on refresh only, so the list is empty until the first refresh.
class UniEnumerator {
public:
    UniEnumerator(const char* name, UniDevice::DeviceClass deviceClass);
    UniEnumerator(const UniEnumerator&) = delete;
    UniEnumerator& operator=(const UniEnumerator&) = delete;
    virtual ~UniEnumerator();

    virtual int getDeviceCount();
    virtual UniStr getDefaultDeviceName();
    // Empty when the index is out of range.
    virtual UniStr getDeviceName(int index);
    virtual UniDevice::DeviceClass getDeviceClass(int index);
    // Index of the first stored name of which the given one is a prefix, or
    // which is a prefix of it, ignoring case; then, with prefixLength above
    // 0, of the first whose first prefixLength characters match. -1 when
    // none; an empty name matches only an empty stored name.
    virtual int findDevice(const char* name, int prefixLength);
    virtual void refresh();
    // name="<enumerator name>"
    virtual UniStr toString();
    // A new device (first reference for the caller), or null.
    virtual UniDevice* getDevice(const char* name);

    // A new device for a stored index, or null.
    virtual UniDevice* createDevice(int index) = 0;
    // The platform's current device names. Called with the mutex held.
    virtual UniStrArray getDeviceNames() = 0;
    // The platform's default device name, empty when none. Mutex held.
    virtual UniStr getDefaultName() = 0;

    const UniStr& getName() const { return m_name; }

protected:
    UniMutex m_mutex;

private:
    UniStr m_name;
    UniStrArray m_names;
    UniDevice::DeviceClass m_class;
};
