/*
 * Gives device class numbers their names and keeps each enumerator's list of device names.
 * UniDevice maps class numbers to the entries of kClassNames and back, ignoring case.
 * UniEnumerator holds a copy of the platform's names, which refresh replaces as a whole under
 * m_mutex. The count, name and lookup methods read that copy under the same mutex. getDevice turns
 * a name into a stored index and asks the platform for a new device at it.
 */
#include "base/devices/DeviceEnumerator.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

const char* const kClassNames[] = {
    "Unknown",        "RendererAudio",      "RendererVideo",      "CapturerAudio",
    "CapturerVideo",  "ResourcePlayerAudio", "MixerRendererAudio", "MixerCapturerAudio",
    "Flasher",        "Vibrator",           "Ringer",
};

// The first n characters, where 0 of a non-empty text is the whole text.
std::string_view head(std::string_view s, size_t n) {
    // An n above the length is cut to the length. With an empty given name, n is 0, so the stored
    // text stays whole and only an empty stored name matches.
    if (n == 0) return s;
    return s.substr(0, std::min(n, s.size()));
}

// strncasecmp reads exactly size bytes, so the views need no terminator; texts of unequal length
// never match.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

UniDevice::UniDevice(DeviceClass deviceClass, const char* name) : m_class(deviceClass), m_name(name) {}

UniDevice::~UniDevice() = default;

const char* UniDevice::getDeviceClassName(int deviceClass) {
    if (deviceClass < RENDERER_AUDIO || deviceClass > RINGER) return kClassNames[0];
    return kClassNames[deviceClass];
}

// Only entries 1..10 are compared, so the text Unknown also gives DEVICE_UNKNOWN, the same as no
// match.
UniDevice::DeviceClass UniDevice::parseDeviceClass(const char* text) {
    if (!text) return DEVICE_UNKNOWN;
    for (int c = RENDERER_AUDIO; c <= RINGER; ++c)
        if (strcasecmp(text, kClassNames[c]) == 0) return static_cast<DeviceClass>(c);
    return DEVICE_UNKNOWN;
}

UniEnumerator::UniEnumerator(const char* name, UniDevice::DeviceClass deviceClass)
    : m_name(name), m_class(deviceClass) {}

UniEnumerator::~UniEnumerator() = default;

int UniEnumerator::getDeviceCount() {
    UniMutexLock lock(m_mutex);
    return m_names.size();
}

UniStr UniEnumerator::getDefaultDeviceName() {
    UniMutexLock lock(m_mutex);
    return getDefaultName();
}

UniStr UniEnumerator::getDeviceName(int index) {
    UniMutexLock lock(m_mutex);
    return m_names.get(index);
}

// Every index gets the enumerator's own class, and the index is not checked.
UniDevice::DeviceClass UniEnumerator::getDeviceClass(int) { return m_class; }

// The first pass compares the shorter length of the two texts. Given "Microphone", stored "Mic"
// compares 3 characters, "Mic" against "Mic", and matches. Given "speakers", stored "Speakers
// (USB)" compares 8 characters and matches.
int UniEnumerator::findDevice(const char* name, int prefixLength) {
    const std::string_view given = name ? std::string_view(name) : std::string_view();
    UniMutexLock lock(m_mutex);
    const int count = m_names.size();
    for (int i = 0; i < count; ++i) {
        const std::string_view stored = m_names.getPtr(i)->view();
        const size_t n = std::min(stored.size(), given.size());
        if (sameIgnoringCase(head(stored, n), head(given, n))) return i;
    }
    // Stored "Head Set" and given "HeadPhones" fail the first pass, because their 8-character
    // heads differ, but match here with prefixLength 4.
    if (prefixLength > 0) {
        const size_t n = static_cast<size_t>(prefixLength);
        for (int i = 0; i < count; ++i)
            if (sameIgnoringCase(head(m_names.getPtr(i)->view(), n), head(given, n))) return i;
    }
    return -1;
}

// getDeviceNames runs under the mutex, so readers wait for the whole replacement rather than see a
// half-built list.
void UniEnumerator::refresh() {
    UniMutexLock lock(m_mutex);
    m_names = getDeviceNames();
}

UniStr UniEnumerator::toString() {
    std::string s = "name=\"";
    s.append(m_name.view());
    s += '"';
    return UniStr(std::string_view(s));
}

// prefixLength -1 skips the second pass of findDevice, so only prefix matches count.
UniDevice* UniEnumerator::getDevice(const char* name) {
    const int index = findDevice(name, -1);
    return index < 0 ? nullptr : createDevice(index);
}
