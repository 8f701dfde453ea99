#include "ios/devices/iOSPlatformFactory.h"

#include "base/system/CPUInfo.h"
#include "base/devices/DeviceRegistry.h"
#include "engine/platform/ApplicationStateObserver.h"
#include "engine/platform/LinuxNotificationDevices.h"
#include "engine/platform/ProductInfo.h"
#include "ios/devices/DeviceHandlerIOS.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "ios/devices/iOSApplicationStateEndpointHandlerWrapper.h"
#include "ios/devices/iOSAudioDevices.h"
#include "ios/devices/iOSCameraDevices.h"
#include "ios/devices/iOSNotificationDevices.h"
#include "ios/incall/iosOGLViewControllerJSONListener.h"
#include "ios/platform/Application.h"
#include "ios/platform/DeviceProfile.h"
#include "jsonapi/PresentationCommandsJSON.h"

DeviceHandler* iOSPlatformFactory::createDeviceHandler(const ProductInfo& product) {
    // The platform's own handler (reachability, audio session).
    return new DeviceHandlerIOS(product);
}

void iOSPlatformFactory::selectDeviceModel(const ProductInfo& product) {
    EnginePlatformFactory::selectDeviceModel(product);
    UniStr model = getMachineModel();
    Application::shared().setDeviceProfile(DeviceProfile::forModel(std::string(model.c_str(), model.length())));
}

void iOSPlatformFactory::registerDeviceEnumerators(GlobalDeviceEnumerator* registry) {
    // The platform's own audio and notification devices in
    // place of the engine's synthetic ones, which stay for the engine's
    // tests; flashers are still the Linux stand-ins.
    // The registry keeps pointers: the enumerators live as long as the process.
    static MMEnumeratorCapturerAudio_iOSAudioRecord microphones;
    static MMEnumeratorRendererAudio_iOSAudioTrack speakers;
    static MMEnumeratorNotificationDevices_iOS notifications;
    static LinuxEnumeratorNotification flashers(UniDevice::FLASHER);
    // The cameras of the capture facility.
    static MMEnumeratorCapturerVideo_iOSCamera cameras;
    registry->registerEnumerator(GDE_NOTIFICATION, &notifications);
    registry->registerEnumerator(UniDevice::RENDERER_AUDIO, &speakers);
    registry->registerEnumerator(UniDevice::CAPTURER_AUDIO, &microphones);
    registry->registerEnumerator(UniDevice::FLASHER, &flashers);
    registry->registerEnumerator(UniDevice::CAPTURER_VIDEO, &cameras);
}

VideoComposer* iOSPlatformFactory::createVideoComposer(const char* name, VorlixCore* core) {
    // The platform's GL composer.
    return new VideoComposer_iOS(name, core);
}

ApplicationStateObserver* iOSPlatformFactory::createApplicationStateObserver(EndpointHandler* handler) {
    // The background keep-alive of the platform.
    return handler ? new iOSApplicationStateEndpointHandlerWrapper(handler) : nullptr;
}

iOSPlatformFactory& iOSPlatformFactory::instance() {
    static iOSPlatformFactory factory;
    return factory;
}

void iOSPlatformFactory::install(iOSPlatformFactory* factory) {
    iOSPlatformFactory* f = factory ? factory : &instance();
    EnginePlatformFactory::setInstance(f);
    ApplicationStateObserver::setFactory([f](EndpointHandler* h) { return f->createApplicationStateObserver(h); });
    // The shown video window's listener.
    PresentationCommandsJSON::setVideoViewListenerFactory(&iosOGLViewControllerJSONListener::create);
}

void iOSPlatformFactory::uninstall() {
    EnginePlatformFactory::setInstance(nullptr);
    ApplicationStateObserver::setFactory(nullptr);
    PresentationCommandsJSON::setVideoViewListenerFactory(nullptr);
}
