/*
 * Ties the three media enumerators to the generic device enumerator. Each constructor fixes the
 * device class, and createDevice by index forwards to the subclass's typed factory. The video
 * enumerator also finds devices by name in up to three passes: first the whole stored name, then
 * the identifier after its last ESC, then, with mode above zero, an identifier prefix compared
 * without ASCII case.
 */
#include "media/MMEnumerators.h"

#include <strings.h>

#include <string_view>

#include "media/Capturer.h"
#include "media/Renderer.h"

MMEnumeratorCapturerAudio::MMEnumeratorCapturerAudio(const char* name)
    : UniEnumerator(name, UniDevice::CAPTURER_AUDIO) {}

UniDevice* MMEnumeratorCapturerAudio::createDevice(int index) { return createCapturerAudio(index); }

MMEnumeratorCapturerVideo::MMEnumeratorCapturerVideo(const char* name)
    : UniEnumerator(name, UniDevice::CAPTURER_VIDEO) {}

UniDevice* MMEnumeratorCapturerVideo::createDevice(int index) { return createCapturerVideo(index); }

namespace {

// Only the part after the last separator is taken, so a stored name holding several ESCs yields
// just its tail; a name without one is returned whole.
std::string_view identifierOf(std::string_view stored) {
    const size_t esc = stored.rfind(MMEnumeratorCapturerVideo::kIdSeparator);
    return esc == std::string_view::npos ? stored : stored.substr(esc + 1);
}

}  // namespace

int MMEnumeratorCapturerVideo::findDevice(const char* name, int mode) {
    const std::string_view given = name ? std::string_view(name) : std::string_view();
    // The lock keeps the count and the names steady across all three passes.
    UniMutexLock lock(m_mutex);
    const int count = getDeviceCount();
    for (int i = 0; i < count; ++i)
        if (getDeviceName(i).view() == given) return i;
    for (int i = 0; i < count; ++i)
        if (identifierOf(getDeviceName(i).view()) == given) return i;
    if (mode > 0) {
        for (int i = 0; i < count; ++i) {
            const UniStr stored = getDeviceName(i);
            std::string_view id = identifierOf(stored.view());
            // Example: identifier "Cam1234" with mode 3 is cut to "Cam", which matches "cam" but
            // not "ca", because the lengths must also be equal.
            id = id.substr(0, std::min(id.size(), static_cast<size_t>(mode)));
            if (id.size() == given.size() && strncasecmp(id.data(), given.data(), id.size()) == 0)
                return i;
        }
    }
    return -1;
}

MMEnumeratorRendererAudio::MMEnumeratorRendererAudio(const char* name)
    : UniEnumerator(name, UniDevice::RENDERER_AUDIO) {}

UniDevice* MMEnumeratorRendererAudio::createDevice(int index) { return createRendererAudio(index); }
