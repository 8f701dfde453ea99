/*
 * Keeps the table of ring notifications. load parses a JSON array into NotificationCfgEntry
 * objects, keeps the valid ones in m_table and hands invalid ones back, and on request replaces an
 * invalid entry with the default device of its class. toJSON writes the table back in the same
 * shape, and getEntry and findByClass read it. takeSnapshot copies the table so that
 * isSnapshotCurrent can later tell whether a reload changed it. Every manager method takes m_lock,
 * so loads, reads and snapshot work can come from different threads.
 */
#include "engine/media/NotificationCfg.h"

#include "base/devices/DeviceRegistry.h"
#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

}  // namespace

NotificationCfgEntry::NotificationCfgEntry(const UniStr& deviceName, UniDevice::DeviceClass deviceClass,
                                           const UniStr& resource)
    : m_deviceName(deviceName),
      m_deviceClassName(UniDevice::getDeviceClassName(deviceClass)),
      m_deviceClass(deviceClass),
      m_resource(resource) {}

NotificationCfgEntry::NotificationCfgEntry(const UniStr& deviceName, const UniStr& deviceClassText,
                                           const UniStr& resource)
    : m_deviceName(deviceName), m_deviceClassName(deviceClassText), m_resource(resource) {
    // A device name wins over the class text: the class is whatever the registry has for that
    // notification device, and the text is parsed only when no name is given. So an entry with
    // both a device and a deviceClass ignores the text when choosing its class.
    m_deviceClass = !deviceName.isEmpty()
                        ? GlobalDeviceEnumerator::getInstance()->getDeviceClass(GDE_NOTIFICATION, deviceName.c_str())
                        : UniDevice::parseDeviceClass(deviceClassText.c_str());
}

bool NotificationCfgEntry::isEqual(const NotificationCfgEntry& other) const {
    // The class text is left out of the comparison, so entries whose texts differ but whose
    // classes match compare equal.
    return m_deviceName.view() == other.m_deviceName.view() && m_deviceClass == other.m_deviceClass &&
           m_resource.view() == other.m_resource.view();
}

NotificationCfgMgr::NotificationCfgMgr() : m_logger(UniLogger::getLogger("NotificationCfgMgr")) {}

NotificationCfgMgr::~NotificationCfgMgr() {
    Guard g(m_lock);
    m_table.clear();
    m_snapshot.clear();
}

int NotificationCfgMgr::load(int mode, const UniStr& json, std::vector<UniRef<NotificationCfgEntry>>* invalid) {
    Guard g(m_lock);
    const bool checkOnly = (mode & kModeCheckOnly) != 0;
    // The table is emptied before parsing, so a normal load of text that fails to parse leaves no
    // entries rather than the old ones. A check-only load leaves the table untouched.
    if (!checkOnly) m_table.clear();
    JSON_array array;
    // On unparsable text, invalid is left unchanged.
    if (!array.parse(json)) return 0;
    int count = 0;
    for (int i = 0; i < array.size(); ++i) {
        JSON_object* o = array.getObjectAt(i);
        // Elements that are not objects are skipped: they are neither counted nor reported as
        // invalid.
        if (!o) continue;
        const UniStr device = o->getStringForKey("device");
        const UniStr classText = o->getStringForKey("deviceClass");
        const UniStr resource = o->getStringForKey("resource");
        UniRef<NotificationCfgEntry> e(new NotificationCfgEntry(device, classText, resource));
        if (!e->isValid()) {
            // An empty class text becomes "Unknown", both in the log and in the entries handed
            // back through invalid.
            if (e->getDeviceClassName().isEmpty()) e->setDeviceClassName(UniStr("Unknown"));
            if (mode & kModeLog)
                m_logger->warn(
                    "Invalid NotificationCfgEntry[%d]: deviceName=\"%s\", deviceClass=\"%s\", resourceName=\"%s\".", i,
                    e->getDeviceName().c_str(), e->getDeviceClassName().c_str(), e->getResourceName().c_str());
            // Fallback needs a "deviceClass" key, since an entry naming only a device has no class
            // to fall back on. The text is parsed again because, with a device name, the entry's
            // own class came from the registry instead.
            if ((mode & kModeFallback) && o->hasKey("deviceClass")) {
                const UniDevice::DeviceClass cls = UniDevice::parseDeviceClass(classText.c_str());
                const UniStr def = cls != UniDevice::DEVICE_UNKNOWN
                                       ? GlobalDeviceEnumerator::getInstance()->getDefaultDeviceName(cls)
                                       : UniStr("");
                // Without a default device, e keeps the invalid entry and it goes to invalid
                // below. A replacement takes its class text from the class, not from the given
                // text, and keeps the resource.
                if (!def.isEmpty()) e = UniRef<NotificationCfgEntry>(new NotificationCfgEntry(def, cls, resource));
                if (mode & kModeLog) {
                    if (e->isValid())
                        m_logger->warn("Falling back to: deviceName=\"%s\", deviceClass=\"%s\", resourceName=\"%s\".",
                                       e->getDeviceName().c_str(), e->getDeviceClassName().c_str(),
                                       e->getResourceName().c_str());
                    else
                        m_logger->warn("Fall back failed.");
                }
            }
        }
        // Fallback replacements count like any other valid entry. In check-only mode valid entries
        // are only counted, while invalid ones are still reported.
        if (e->isValid()) {
            ++count;
            if (!checkOnly) m_table.push_back(e);
        } else if (invalid) {
            invalid->push_back(e);
        }
    }
    return count;
}

UniStr NotificationCfgMgr::toJSON() {
    Guard g(m_lock);
    JSON_array array;
    for (const auto& e : m_table) {
        JSON_object o;
        o.set("device", e->getDeviceName());
        o.set("deviceClass", e->getDeviceClassName());
        o.set("resource", e->getResourceName());
        array.append(o);
    }
    return array.toString();
}

int NotificationCfgMgr::getCount() {
    Guard g(m_lock);
    return static_cast<int>(m_table.size());
}

UniRef<NotificationCfgEntry> NotificationCfgMgr::getEntry(int index) {
    Guard g(m_lock);
    if (index < 0 || index >= static_cast<int>(m_table.size())) return nullptr;
    return m_table[static_cast<size_t>(index)];
}

UniRef<NotificationCfgEntry> NotificationCfgMgr::findByClass(UniDevice::DeviceClass deviceClass) {
    Guard g(m_lock);
    // Class 0 never matches. Entries are searched in table order, so the earliest one of a class
    // in the JSON wins over later ones.
    if (deviceClass == UniDevice::DEVICE_UNKNOWN) return nullptr;
    for (const auto& e : m_table)
        if (e->getDeviceClass() == deviceClass) return e;
    return nullptr;
}

void NotificationCfgMgr::takeSnapshot() {
    Guard g(m_lock);
    m_snapshot.clear();
    // Copies look their class up again by device name.
    for (const auto& e : m_table)
        m_snapshot.emplace_back(new NotificationCfgEntry(e->getDeviceName(), UniStr(""), e->getResourceName()));
    // This flag separates an empty snapshot of an empty table from no snapshot at all.
    m_hasSnapshot = true;
}

void NotificationCfgMgr::clearSnapshot() {
    Guard g(m_lock);
    m_snapshot.clear();
    m_hasSnapshot = false;
}

int NotificationCfgMgr::getSnapshotCount() {
    Guard g(m_lock);
    return static_cast<int>(m_snapshot.size());
}

UniRef<NotificationCfgEntry> NotificationCfgMgr::getSnapshotEntry(int index) {
    Guard g(m_lock);
    if (index < 0 || index >= static_cast<int>(m_snapshot.size())) return nullptr;
    return m_snapshot[static_cast<size_t>(index)];
}

bool NotificationCfgMgr::isSnapshotCurrent() {
    Guard g(m_lock);
    // Entries are compared position by position, so the same entries in a different order count as
    // a change.
    if (!m_hasSnapshot || m_snapshot.size() != m_table.size()) return false;
    for (size_t i = 0; i < m_table.size(); ++i)
        if (!m_table[i]->isEqual(*m_snapshot[i])) return false;
    return true;
}
