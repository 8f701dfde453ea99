// The engine core takes its platform objects from the platform layer once
// the layer's factory is installed.
#include "ios/devices/iOSPlatformFactory.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/system/CPUInfo.h"
#include "base/core/UniRef.h"
#include "engine/core/ApplicationStateEndpointHandlerWrapper.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/ApplicationStateObserver.h"
#include "engine/platform/ProductInfo.h"
#include "ios/devices/DeviceHandlerIOS.h"
#include "ios/composer/VideoComposer_iOS.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/platform/Application.h"

namespace {

// The layer's factory, counting what the core asks of it.
struct CountingFactory : iOSPlatformFactory {
    ApplicationStateObserver* createApplicationStateObserver(EndpointHandler* handler) override {
        ++observers;
        return iOSPlatformFactory::createApplicationStateObserver(handler);
    }
    VideoComposer* createVideoComposer(const char* name, VorlixCore* core) override {
        ++composers;
        return iOSPlatformFactory::createVideoComposer(name, core);
    }
    std::atomic<int> observers{0};
    std::atomic<int> composers{0};
};

ProductInfo productFor(const char* model) {
    ProductInfo p;
    p.setValue("machineModel", model);
    return p;
}

TEST(iOSPlatformFactory, CoreTakesItsDeviceAndObjectsFromTheLayer) {
    CountingFactory factory;
    iOSPlatformFactory::install(&factory);
    EXPECT_EQ(EnginePlatformFactory::getInstance(), &factory);
    {
        VorlixCore core("Platform", productFor("iPad3,4"));
        // The device profile follows the product's model.
        EXPECT_STREQ(getMachineModel().c_str(), "iPad3,4");
        EXPECT_EQ(iOSHardwareCapabilities::getDeviceKind(), IOS_DEVICE_IPAD_4);
        EXPECT_EQ(iOSHardwareCapabilities::getAudioSampleRate(), 44100);
        EXPECT_EQ(Application::shared().userInterfaceIdiom(), DeviceProfile::IDIOM_PAD);
        EXPECT_EQ(Application::shared().screenWidth(), 768.0);

        // Each endpoint handler's keep-alive observer.
        UniRef<EndpointHandler> handler(new EndpointHandler(&core, EndpointHandler::KIND_SIP));
        EXPECT_EQ(factory.observers.load(), 1);
        ASSERT_NE(handler->getApplicationStateWrapper(), nullptr);
        EXPECT_NE(handler->getApplicationStateWrapper()->getObserver(), nullptr);

        // The OpenGL composer: the platform's, reached by the routing
        // through its rings. A core without settings gives black corners.
        MediaManager media(&core);
        UniRef<VideoComposer> composer = media.createVideoComposer("VCOMP_MAIN", 0);
        EXPECT_EQ(factory.composers.load(), 1);
        auto* ios = dynamic_cast<VideoComposer_iOS*>(composer.get());
        ASSERT_NE(ios, nullptr);
        EXPECT_NE(dynamic_cast<PictureRings*>(composer.get()), nullptr);
        EXPECT_EQ(ios->getCore(), &core);
        EXPECT_TRUE(ios->isUniformBackground());
        EXPECT_EQ(ios->getBackground(3, 2), 0.0f);

        DeviceHandler* device = factory.createDeviceHandler(ProductInfo());
        EXPECT_NE(dynamic_cast<DeviceHandlerIOS*>(device), nullptr);
        delete device;
        core.uninit();
    }
    {
        // A product without a model: the machine's own, an unclassified
        // device that cannot tell its idiom.
        VorlixCore core("Platform", ProductInfo());
        EXPECT_STRNE(getMachineModel().c_str(), "iPad3,4");
        EXPECT_EQ(Application::shared().userInterfaceIdiom(), DeviceProfile::IDIOM_UNSPECIFIED);
        core.uninit();
    }
    iOSPlatformFactory::uninstall();
    EXPECT_NE(EnginePlatformFactory::getInstance(), &factory);
    EXPECT_EQ(ApplicationStateObserver::create(nullptr), nullptr);
}

}  // namespace
