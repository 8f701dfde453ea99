#pragma once

#include <vector>

#include "base/devices/DeviceEnumerator.h"
#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"

class UniLogger;

// One configured ring notification: which resource to play on which
// notification device of which class. Valid when the class is known and
// the resource is named.
class NotificationCfgEntry : public ReferencedObject {
public:
    // The class text is the class's own name.
    NotificationCfgEntry(const UniStr& deviceName, UniDevice::DeviceClass deviceClass, const UniStr& resource);
    // With a device name the class is the registry's for that notification
    // device (0 when there is none); without one it is parsed from the
    // text. The text is kept as given.
    NotificationCfgEntry(const UniStr& deviceName, const UniStr& deviceClassText, const UniStr& resource);

    const UniStr& getDeviceName() const { return m_deviceName; }
    const UniStr& getDeviceClassName() const { return m_deviceClassName; }
    UniDevice::DeviceClass getDeviceClass() const { return m_deviceClass; }
    const UniStr& getResourceName() const { return m_resource; }
    bool isValid() const { return m_deviceClass != UniDevice::DEVICE_UNKNOWN && !m_resource.isEmpty(); }
    void setDeviceClassName(const UniStr& text) { m_deviceClassName = text; }
    bool isEqual(const NotificationCfgEntry& other) const;

private:
    UniStr m_deviceName;
    UniStr m_deviceClassName;
    UniDevice::DeviceClass m_deviceClass;
    UniStr m_resource;
};

// The table of ring notifications, loaded from its JSON form (an array of
// {"device", "deviceClass", "resource"}), and a snapshot of it to tell
// whether the table changed. One lock guards both.
class NotificationCfgMgr {
public:
    // load's mode bits.
    static constexpr int kModeFallback = 1;  // invalid entries take the class's default device
    static constexpr int kModeCheckOnly = 2; // the table is neither cleared nor filled
    static constexpr int kModeLog = 4;       // WARN about invalid entries and fall-backs

    NotificationCfgMgr();
    ~NotificationCfgMgr();
    NotificationCfgMgr(const NotificationCfgMgr&) = delete;
    NotificationCfgMgr& operator=(const NotificationCfgMgr&) = delete;

    // Number of valid entries; invalid ones go to invalid (referenced) when
    // given. An unparsable text has none.
    int load(int mode, const UniStr& json, std::vector<UniRef<NotificationCfgEntry>>* invalid);
    UniStr toJSON();
    int getCount();
    // Null outside the table.
    UniRef<NotificationCfgEntry> getEntry(int index);
    // The first entry of the class; null for class 0 or none.
    UniRef<NotificationCfgEntry> findByClass(UniDevice::DeviceClass deviceClass);

    void takeSnapshot();
    // No snapshot any more (it is then not current).
    void clearSnapshot();
    int getSnapshotCount();
    UniRef<NotificationCfgEntry> getSnapshotEntry(int index);
    // A snapshot exists and equals the table entry by entry.
    bool isSnapshotCurrent();

private:
    UniLogger* m_logger;
    UniMutex m_lock;
    std::vector<UniRef<NotificationCfgEntry>> m_table;
    std::vector<UniRef<NotificationCfgEntry>> m_snapshot;
    bool m_hasSnapshot = false;
};
