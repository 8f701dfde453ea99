/*
 * Implements the device registry: a set of buckets, each holding the enumerators registered under
 * one (type, class) key. Each full-key GlobalDeviceEnumerator call locks the bucket vector, finds
 * the bucket, and forwards the call. The bucket then locks its own enumerator vector and walks the
 * enumerators in registration order, and each enumerator takes its own mutex inside. A global
 * index runs through the enumerators one after another; locate and indexOf translate it in
 * opposite directions. The short overloads fill in GDE_DEVICE or class 0 and call the full-key
 * forms.
 */
#include "base/devices/DeviceRegistry.h"

#include "base/logging/UniLogger.h"

namespace {

// The class under which by-type buckets are keyed; it is also the neutral answer to class
// questions.
constexpr UniDevice::DeviceClass kNoClass = UniDevice::DEVICE_UNKNOWN;

// Holds the lock of a synchronized vector for a scope.
class VectorLock {
public:
    // Both registry vectors are synchronized with a recursive mutex, so a thread may nest these
    // guards; on an unsynchronized vector lock and unlock do nothing.
    explicit VectorLock(UniVector& v) : m_v(v) { m_v.lock(); }
    ~VectorLock() { m_v.unlock(); }
    VectorLock(const VectorLock&) = delete;
    VectorLock& operator=(const VectorLock&) = delete;

private:
    UniVector& m_v;
};

// Used only in log text; any value other than the two known types prints as Unknown.
const char* typeText(DeviceEnumeratorType type) {
    switch (type) {
        case GDE_DEVICE: return "Device";
        case GDE_NOTIFICATION: return "Notification";
        default: return "Unknown";
    }
}

}  // namespace

// Entries are deleted before the vector, because the vector never deletes what it points to; a
// null list is ignored.
void DeviceListEntry::deleteList(UniVector* list) {
    if (!list) return;
    for (int i = 0; i < list->size(); ++i) delete static_cast<DeviceListEntry*>(list->elementAt(i));
    delete list;
}

// The enumerator vector is synchronized so that the walks below can hold its lock across several
// enumerator calls.
DeviceEnumeratorTypeWrapper::DeviceEnumeratorTypeWrapper(DeviceEnumeratorType type,
                                                         UniDevice::DeviceClass deviceClass)
    : m_type(type), m_class(deviceClass), m_enumerators(true, 32) {}

DeviceEnumeratorTypeWrapper::~DeviceEnumeratorTypeWrapper() = default;

// A null enumerator is skipped. The same enumerator added twice is stored twice, and its devices
// are then counted twice in every walk.
void DeviceEnumeratorTypeWrapper::add(UniEnumerator* enumerator) {
    if (enumerator) m_enumerators.addElement(enumerator);
}

// Each enumerator reloads its platform names, so a global index taken before may point at another
// device afterwards.
void DeviceEnumeratorTypeWrapper::refresh() {
    VectorLock lock(m_enumerators);
    for (int i = 0; i < m_enumerators.size(); ++i)
        static_cast<UniEnumerator*>(m_enumerators.elementAt(i))->refresh();
}

// Names come in global-index order: all of the first enumerator's names, then the second's, and so
// on.
UniStrArray DeviceEnumeratorTypeWrapper::getDeviceNames() {
    UniStrArray names;
    VectorLock lock(m_enumerators);
    for (int i = 0; i < m_enumerators.size(); ++i) {
        auto* e = static_cast<UniEnumerator*>(m_enumerators.elementAt(i));
        const int n = e->getDeviceCount();
        for (int k = 0; k < n; ++k) names.add(e->getDeviceName(k));
    }
    return names;
}

void DeviceEnumeratorTypeWrapper::fillDeviceList(UniVector* list) {
    if (!list) return;
    // The list owns its entries: replacing them must not lose them.
    for (int i = 0; i < list->size(); ++i) delete static_cast<DeviceListEntry*>(list->elementAt(i));
    // This empties the list and shrinks it to 2 slots; addElement then grows it as entries arrive.
    list->removeAllElements(2);
    // The caller's list is not locked; only the enumerator vector is held during the walk.
    VectorLock lock(m_enumerators);
    for (int i = 0; i < m_enumerators.size(); ++i) {
        auto* e = static_cast<UniEnumerator*>(m_enumerators.elementAt(i));
        const int n = e->getDeviceCount();
        // Each entry takes its enumerator's class, so a by-type bucket keyed by class 0 can still
        // list devices of real classes.
        for (int k = 0; k < n; ++k) list->addElement(new DeviceListEntry(e->getDeviceName(k), e->getDeviceClass(k)));
    }
}

// The first enumerator whose findDevice matches makes the device, and later enumerators are not
// asked. The name is searched again inside that enumerator's getDevice.
UniDevice* DeviceEnumeratorTypeWrapper::getDevice(const char* name) {
    VectorLock lock(m_enumerators);
    for (int i = 0; i < m_enumerators.size(); ++i) {
        auto* e = static_cast<UniEnumerator*>(m_enumerators.elementAt(i));
        if (e->findDevice(name, -1) >= 0) return e->getDevice(name);
    }
    return nullptr;
}

// Subtracts each enumerator's count until the remainder falls inside one. With counts 3 and 2,
// global 4 gives 4 - 3 = 1 < 2, so the second enumerator and local 1; global 5 runs past both and
// gives null. The caller holds the vector lock.
UniEnumerator* DeviceEnumeratorTypeWrapper::locate(int globalIndex, int& local) {
    if (globalIndex < 0) return nullptr;
    local = globalIndex;
    for (int i = 0; i < m_enumerators.size(); ++i) {
        auto* e = static_cast<UniEnumerator*>(m_enumerators.elementAt(i));
        const int n = e->getDeviceCount();
        if (local < n) return e;
        local -= n;
    }
    return nullptr;
}

// kNoClass comes back when locate finds no enumerator, as for a negative index or one at or past
// the total.
UniDevice::DeviceClass DeviceEnumeratorTypeWrapper::getDeviceClassAt(int globalIndex) {
    VectorLock lock(m_enumerators);
    int local = 0;
    UniEnumerator* e = locate(globalIndex, local);
    return e ? e->getDeviceClass(local) : kNoClass;
}

UniDevice* DeviceEnumeratorTypeWrapper::createDeviceAt(int globalIndex) {
    VectorLock lock(m_enumerators);
    int local = 0;
    UniEnumerator* e = locate(globalIndex, local);
    return e ? e->createDevice(local) : nullptr;
}

// Enumerators are asked in registration order; an empty answer passes the question on to the next
// one.
UniStr DeviceEnumeratorTypeWrapper::getDefaultDeviceName() {
    VectorLock lock(m_enumerators);
    for (int i = 0; i < m_enumerators.size(); ++i) {
        UniStr name = static_cast<UniEnumerator*>(m_enumerators.elementAt(i))->getDefaultDeviceName();
        if (!name.isEmpty()) return name;
    }
    return UniStr();
}

// The inverse of locate: before counts the devices of the enumerators already passed. A match at
// local 1 in the second of two enumerators holding 3 and 2 devices gives 3 + 1 = 4.
int DeviceEnumeratorTypeWrapper::indexOf(const char* name) {
    VectorLock lock(m_enumerators);
    int before = 0;
    for (int i = 0; i < m_enumerators.size(); ++i) {
        auto* e = static_cast<UniEnumerator*>(m_enumerators.elementAt(i));
        const int r = e->findDevice(name, -1);
        if (r >= 0) return before + r;
        before += e->getDeviceCount();
    }
    return -1;
}

GlobalDeviceEnumerator* GlobalDeviceEnumerator::getInstance() {
    // Built once, thread-safely, and kept for the life of the process.
    static GlobalDeviceEnumerator* instance = new GlobalDeviceEnumerator();
    return instance;
}

// Every registry method holds the bucket vector's lock for its whole call.
GlobalDeviceEnumerator::GlobalDeviceEnumerator()
    : m_logger(UniLogger::getLogger("ruroreziziveri.GlobalDeviceEnumerator")), m_buckets(true, 32) {
    m_logger->info("Creating GlobalDeviceEnumerator");
}

// Deletes the buckets it owns, but not the enumerators inside them.
GlobalDeviceEnumerator::~GlobalDeviceEnumerator() {
    for (int i = 0; i < m_buckets.size(); ++i)
        delete static_cast<DeviceEnumeratorTypeWrapper*>(m_buckets.elementAt(i));
}

// Exact match on the (type, class) pair. Each pair has at most one bucket, because
// registerEnumerator creates a bucket only when find returns null under the same lock.
DeviceEnumeratorTypeWrapper* GlobalDeviceEnumerator::find(DeviceEnumeratorType type,
                                                          UniDevice::DeviceClass deviceClass) {
    for (int i = 0; i < m_buckets.size(); ++i) {
        auto* b = static_cast<DeviceEnumeratorTypeWrapper*>(m_buckets.elementAt(i));
        if (b->getType() == type && b->getDeviceClass() == deviceClass) return b;
    }
    return nullptr;
}

UniVector* GlobalDeviceEnumerator::getDeviceList(DeviceEnumeratorType type,
                                                 UniDevice::DeviceClass deviceClass) {
    // The list is made before the lock and returned even when no bucket matches, so the caller
    // gets an empty list to free with deleteList.
    auto* list = new UniVector(false, 32);
    VectorLock lock(m_buckets);
    if (auto* b = find(type, deviceClass)) b->fillDeviceList(list);
    return list;
}

// Find-or-create runs under one lock, so two threads registering the same new key share a single
// bucket. A null enumerator creates no bucket.
void GlobalDeviceEnumerator::registerEnumerator(DeviceEnumeratorType type,
                                                UniDevice::DeviceClass deviceClass,
                                                UniEnumerator* enumerator) {
    if (!enumerator) return;
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    if (!b) {
        b = new DeviceEnumeratorTypeWrapper(type, deviceClass);
        m_buckets.addElement(b);
    }
    b->add(enumerator);
}

void GlobalDeviceEnumerator::refresh(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass) {
    VectorLock lock(m_buckets);
    if (auto* b = find(type, deviceClass)) b->refresh();
}

UniStrArray GlobalDeviceEnumerator::getDeviceNames(DeviceEnumeratorType type,
                                                   UniDevice::DeviceClass deviceClass) {
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    return b ? b->getDeviceNames() : UniStrArray();
}

// A found device comes back with its first reference held by the caller.
UniDevice* GlobalDeviceEnumerator::getDevice(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                             const char* name) {
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    return b ? b->getDevice(name) : nullptr;
}

UniDevice* GlobalDeviceEnumerator::getDeviceAt(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                               int globalIndex) {
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    return b ? b->createDeviceAt(globalIndex) : nullptr;
}

UniStr GlobalDeviceEnumerator::getDefaultDeviceName(DeviceEnumeratorType type,
                                                    UniDevice::DeviceClass deviceClass) {
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    return b ? b->getDefaultDeviceName() : UniStr();
}

int GlobalDeviceEnumerator::indexOf(DeviceEnumeratorType type, UniDevice::DeviceClass deviceClass,
                                    const char* name) {
    VectorLock lock(m_buckets);
    auto* b = find(type, deviceClass);
    return b ? b->indexOf(name) : -1;
}

// Logs the class name, registers under GDE_DEVICE, and returns the enumerator it was given, null
// included.
UniEnumerator* GlobalDeviceEnumerator::registerEnumerator(UniDevice::DeviceClass deviceClass,
                                                          UniEnumerator* enumerator) {
    m_logger->info("Registering enumerator for device class: %s", UniDevice::getDeviceClassName(deviceClass));
    registerEnumerator(GDE_DEVICE, deviceClass, enumerator);
    return enumerator;
}

UniStrArray GlobalDeviceEnumerator::getDeviceNames(UniDevice::DeviceClass deviceClass) {
    return getDeviceNames(GDE_DEVICE, deviceClass);
}

UniDevice* GlobalDeviceEnumerator::getDevice(UniDevice::DeviceClass deviceClass, const char* name) {
    return getDevice(GDE_DEVICE, deviceClass, name);
}

UniDevice* GlobalDeviceEnumerator::getDeviceAt(UniDevice::DeviceClass deviceClass, int globalIndex) {
    return getDeviceAt(GDE_DEVICE, deviceClass, globalIndex);
}

void GlobalDeviceEnumerator::refresh(UniDevice::DeviceClass deviceClass) { refresh(GDE_DEVICE, deviceClass); }

UniStr GlobalDeviceEnumerator::getDefaultDeviceName(UniDevice::DeviceClass deviceClass) {
    return getDefaultDeviceName(GDE_DEVICE, deviceClass);
}

int GlobalDeviceEnumerator::indexOf(UniDevice::DeviceClass deviceClass, const char* name) {
    return indexOf(GDE_DEVICE, deviceClass, name);
}

// GDE_DEVICE buckets are keyed by class, so a by-type registration under that type is refused with
// a warning and null. Other types register under class 0.
UniEnumerator* GlobalDeviceEnumerator::registerEnumerator(DeviceEnumeratorType type, UniEnumerator* enumerator) {
    if (type == GDE_DEVICE) {
        m_logger->warn("Invalid DeviceEnumeratorType (GDE_DEVICE) passed to registerEnumerator");
        return nullptr;
    }
    m_logger->info("Registering enumerator for Device Enumerator Type: %s", typeText(type));
    registerEnumerator(type, kNoClass, enumerator);
    return enumerator;
}

// Unlike the full-key form, this can return null.
UniVector* GlobalDeviceEnumerator::getDeviceList(DeviceEnumeratorType type) {
    if (type == GDE_DEVICE) return nullptr;
    return getDeviceList(type, kNoClass);
}

UniDevice* GlobalDeviceEnumerator::getDevice(DeviceEnumeratorType type, const char* name) {
    if (type == GDE_DEVICE) return nullptr;
    return getDevice(type, kNoClass, name);
}

// For GDE_DEVICE this does nothing.
void GlobalDeviceEnumerator::refresh(DeviceEnumeratorType type) {
    if (type != GDE_DEVICE) refresh(type, kNoClass);
}

// There is no GDE_DEVICE check here; for that type it looks in the bucket keyed by class 0.
int GlobalDeviceEnumerator::indexOf(DeviceEnumeratorType type, const char* name) {
    return indexOf(type, kNoClass, name);
}

// Finds the name's global index in the type's class-0 bucket, then asks the enumerator at that
// index for its class. Both steps run under one bucket lock, which keeps registry calls such as
// refresh from running between them.
UniDevice::DeviceClass GlobalDeviceEnumerator::getDeviceClass(DeviceEnumeratorType type, const char* name) {
    VectorLock lock(m_buckets);
    auto* b = find(type, kNoClass);
    if (!b) return kNoClass;
    const int index = b->indexOf(name);
    return index < 0 ? kNoClass : b->getDeviceClassAt(index);
}
