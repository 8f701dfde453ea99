/*
 * Supplies the core's platform objects through one replaceable factory. The default builds the
 * Linux device handler, the OpenGL composer and the synthetic device enumerators. getInstance
 * answers the replacement stored in an atomic pointer, else a built-in default. setInstance swaps
 * that pointer without taking ownership of either factory.
 */
#include "engine/platform/EnginePlatformFactory.h"

#include <atomic>

#include "base/system/CPUInfo.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "base/devices/DeviceRegistry.h"
#include "engine/platform/DeviceHandlerLinux.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/platform/LinuxNotificationDevices.h"
#include "engine/platform/LinuxVideoDevices.h"
#include "engine/platform/ProductInfo.h"
#include "engine/platform/VideoComposerLinux.h"

namespace {

// A function-local static, built on first use and alive until exit, so getInstance never answers a
// dangling default.
EnginePlatformFactory* defaultFactory() {
    static EnginePlatformFactory f;
    return &f;
}

// Null stands for the default, so setInstance(nullptr) restores it without knowing its address.
std::atomic<EnginePlatformFactory*> g_factory{nullptr};

}  // namespace

EnginePlatformFactory::~EnginePlatformFactory() = default;

DeviceHandler* EnginePlatformFactory::createDeviceHandler(const ProductInfo& product) {
    return new DeviceHandlerLinux(product);
}

void EnginePlatformFactory::selectDeviceModel(const ProductInfo& product) {
    // The hardware capability queries answer for whatever model text the product gives here.
    iOSHardwareCapabilities::setDeviceModel(product.machineModel());
}

VideoComposer* EnginePlatformFactory::createVideoComposer(const char* name, VorlixCore* core) {
    return new VideoComposerLinux(name, core);
}

// Each enumerator is built once on the first call and reused on any later call, so the registry
// never holds two of a kind.
void EnginePlatformFactory::registerDeviceEnumerators(GlobalDeviceEnumerator* registry) {
    // The registry keeps pointers: the enumerators live as long as the process.
    static LinuxEnumeratorCapturerAudio microphones;
    static LinuxEnumeratorRendererAudio speakers;
    static LinuxEnumeratorNotification notifications;
    // The flashers share the notification enumerator class but are registered under their own
    // device class.
    static LinuxEnumeratorNotification flashers(UniDevice::FLASHER);
    registry->registerEnumerator(GDE_NOTIFICATION, &notifications);
    registry->registerEnumerator(UniDevice::RENDERER_AUDIO, &speakers);
    registry->registerEnumerator(UniDevice::CAPTURER_AUDIO, &microphones);
    registry->registerEnumerator(UniDevice::FLASHER, &flashers);
    static LinuxEnumeratorCapturerVideo cameras;
    registry->registerEnumerator(UniDevice::CAPTURER_VIDEO, &cameras);
}

EnginePlatformFactory* EnginePlatformFactory::getInstance() {
    EnginePlatformFactory* f = g_factory.load();
    return f ? f : defaultFactory();
}

// exchange swaps and returns the old pointer in one step, so two concurrent calls never both
// receive the same previous factory.
EnginePlatformFactory* EnginePlatformFactory::setInstance(EnginePlatformFactory* factory) {
    return g_factory.exchange(factory);
}
