#pragma once

#include <cstdint>

#include "base/devices/DeviceEnumerator.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniStrArray.h"
#include "base/containers/UniVector.h"

class UniLogger;

// Buckets chosen by purpose instead of by device class.
enum DeviceEnumeratorType : int32_t {
    GDE_DEVICE = 0,        // buckets keyed by device class
    GDE_NOTIFICATION = 1,  // sound and vibration players
};

// A device name with its class, as listed by getDeviceList.
class DeviceListEntry : public UniStr {
public:
    DeviceListEntry(const UniStrAbstract& name, UniDevice::DeviceClass deviceClass)
        : UniStr(name), m_class(deviceClass) {}
    UniDevice::DeviceClass getDeviceClass() const { return m_class; }

    // Deletes a list from getDeviceList and every entry in it.
    static void deleteList(UniVector* list);

private:
    UniDevice::DeviceClass m_class;
};

// The enumerators of one (type, class) key, in registration order. A global
// index counts the devices of all of them one after the other. The bucket
// does not own its enumerators.
class DeviceEnumeratorTypeWrapper {
public:
    DeviceEnumeratorTypeWrapper(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);
    DeviceEnumeratorTypeWrapper(const DeviceEnumeratorTypeWrapper&) = delete;
    DeviceEnumeratorTypeWrapper& operator=(const DeviceEnumeratorTypeWrapper&) = delete;
    virtual ~DeviceEnumeratorTypeWrapper();

    DeviceEnumeratorType getType() const { return m_type; }
    UniDevice::DeviceClass getDeviceClass() const { return m_class; }

    void add(UniEnumerator* enumerator);
    void refresh();
    UniStrArray getDeviceNames();
    // Replaces the list's entries (deleting them) by new DeviceListEntry
    // objects; nothing for a null list.
    void fillDeviceList(UniVector* list);
    UniDevice* getDevice(const char* name);
    // 0 / null beyond the last device.
    UniDevice::DeviceClass getDeviceClassAt(int globalIndex);
    UniDevice* createDeviceAt(int globalIndex);
    // The first non-empty default of the enumerators.
    UniStr getDefaultDeviceName();
    int indexOf(const char* name);

private:
    // The enumerator holding a global index and the local index, or null.
    UniEnumerator* locate(int globalIndex, int& local);

    DeviceEnumeratorType m_type;
    UniDevice::DeviceClass m_class;
    UniVector m_enumerators;  // of UniEnumerator*
};

// Process-wide directory of media devices. Enumerators are registered by
// device class (type GDE_DEVICE) or by type (class 0); every question names
// the bucket the same way. A missing bucket or unknown name gives the
// neutral answer (null, -1, 0, empty).
class GlobalDeviceEnumerator {
public:
    static GlobalDeviceEnumerator* getInstance();

    // The engine uses getInstance; a separate registry suits tests.
    GlobalDeviceEnumerator();
    GlobalDeviceEnumerator(const GlobalDeviceEnumerator&) = delete;
    GlobalDeviceEnumerator& operator=(const GlobalDeviceEnumerator&) = delete;
    virtual ~GlobalDeviceEnumerator();

    // Bucket operations by full key.
    // A new list (deleteList frees it) of DeviceListEntry; never null.
    virtual UniVector* getDeviceList(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);
    virtual void registerEnumerator(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                    UniEnumerator* enumerator);
    virtual void refresh(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);
    virtual UniStrArray getDeviceNames(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);
    virtual UniDevice* getDevice(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                 const char* name);
    virtual UniDevice* getDeviceAt(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                   int globalIndex);
    virtual UniStr getDefaultDeviceName(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);
    virtual int indexOf(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass, const char* name);

    // By class (type GDE_DEVICE).
    UniEnumerator* registerEnumerator(UniDevice::DeviceClass deviceClass, UniEnumerator* enumerator);
    UniStrArray getDeviceNames(UniDevice::DeviceClass deviceClass);
    UniDevice* getDevice(UniDevice::DeviceClass deviceClass, const char* name);
    UniDevice* getDeviceAt(UniDevice::DeviceClass deviceClass, int globalIndex);
    void refresh(UniDevice::DeviceClass deviceClass);
    UniStr getDefaultDeviceName(UniDevice::DeviceClass deviceClass);
    int indexOf(UniDevice::DeviceClass deviceClass, const char* name);

    // By type (class 0); type GDE_DEVICE is refused.
    UniEnumerator* registerEnumerator(DeviceEnumeratorType type, UniEnumerator* enumerator);
    // Null for GDE_DEVICE.
    UniVector* getDeviceList(DeviceEnumeratorType type);
    UniDevice* getDevice(DeviceEnumeratorType type, const char* name);
    void refresh(DeviceEnumeratorType type);
    int indexOf(DeviceEnumeratorType type, const char* name);
    // The class of the named device of the type's bucket; 0 when unknown.
    UniDevice::DeviceClass getDeviceClass(DeviceEnumeratorType type, const char* name);

private:
    // Caller holds the bucket vector's lock.
    DeviceEnumeratorTypeWrapper* find(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass);

    UniLogger* m_logger;
    UniVector m_buckets;  // of DeviceEnumeratorTypeWrapper*, owned
};
