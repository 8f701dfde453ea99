#pragma once

#include "engine/platform/EnginePlatformFactory.h"

class ApplicationStateObserver;
class EndpointHandler;

// The platform layer's factory of the engine core's platform objects: the
// device handler, the device model (with the application's screen and
// idiom), the device enumerators, the OpenGL composer, and the keep-alive
// observer of each endpoint handler (the background keep-alive wrapper).
// Where the platform has no class of its own yet (the flashers) the
// engine's Linux stand-in is used.
class iOSPlatformFactory : public EnginePlatformFactory {
public:
    DeviceHandler* createDeviceHandler(const ProductInfo& product) override;
    // Also gives the application object the device profile of the model.
    void selectDeviceModel(const ProductInfo& product) override;
    void registerDeviceEnumerators(GlobalDeviceEnumerator* registry) override;
    VideoComposer* createVideoComposer(const char* name, VorlixCore* core) override;
    // null without a handler.
    virtual ApplicationStateObserver* createApplicationStateObserver(EndpointHandler* handler);

    // Installs the process-wide factory (the layer's own one, or a
    // refinement of it) as the engine's; call before the first core
    // starts. The factory must outlive every core.
    static void install(iOSPlatformFactory* factory = nullptr);
    // Gives the engine its Linux defaults back (tests).
    static void uninstall();
    static iOSPlatformFactory& instance();
};
