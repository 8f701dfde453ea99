#pragma once

class DeviceHandler;
class GlobalDeviceEnumerator;
class ProductInfo;
class VideoComposer;
class VorlixCore;

// Where the core gets its platform objects: the device handler, the
// device model, the device enumerators and the OpenGL video composer. The default builds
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
    // The device the engine stands for: the product file's "machineModel",
    // else the machine's own; the hardware capability queries follow it.
    virtual void selectDeviceModel(const ProductInfo& product);
    // A new composer of the OpenGL class (the caller checks isValid).
    virtual VideoComposer* createVideoComposer(const char* name, VorlixCore* core);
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
