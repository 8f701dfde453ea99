#pragma once

#include "engine/platform/HardwareCapabilities.h"

class DeviceHandler;
class GlobalDeviceEnumerator;
class ProductInfo;

// Where the core gets its platform objects: the device handler, the
// hardware classification and the device enumerators. The default builds
// the Linux ones; a platform layer replaces the factory before the first
// core starts (tests replace it to raise device changes at will).
class EnginePlatformFactory {
public:
    EnginePlatformFactory() = default;
    EnginePlatformFactory(const EnginePlatformFactory&) = delete;
    EnginePlatformFactory& operator=(const EnginePlatformFactory&) = delete;
    virtual ~EnginePlatformFactory();

    // A new device handler; the core owns it and publishes it as the
    // process-wide one.
    virtual DeviceHandler* createDeviceHandler(const ProductInfo& product);
    // The machine class: from the product file's "machineModel", else the
    // system's machine name.
    virtual HardwareCapabilities createHardwareCapabilities(const ProductInfo& product);
    // Registers the platform's device enumerators (on Linux the synthetic
    // microphones and WAV speakers of LinuxAudioDevices, and the
    // notification devices with the flashers among them); the media manager
    // calls it once per process.
    virtual void registerDeviceEnumerators(GlobalDeviceEnumerator* registry);

    // The factory in use (the default one unless replaced).
    static EnginePlatformFactory* getInstance();
    // Replaces it (null restores the default); the previous one, which the
    // caller still owns.
    static EnginePlatformFactory* setInstance(EnginePlatformFactory* factory);
};
