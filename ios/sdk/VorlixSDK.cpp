/*
 * Hands out the process's one engine wrapper and one SDK object, each built lazily with
 * double-checked locking: an atomic load answers without the mutex once a value is set, and a
 * second load under globalMutex keeps two threads from both building. sharedCoreSDK builds the
 * wrapper first, so the SDK object always sits over one, and recycleCore replaces the wrapper
 * while the SDK object stays.
 */
#include "ios/sdk/VorlixSDK.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/logging/UniLogger.h"
#include "base/threads/UniMutex.h"
#include "base/system/UniPath.h"
#include "base/containers/UniStrArray.h"
#include "engine/platform/EnginePlatform.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "ios/sdk/iosVorlixCoreSDK.h"

namespace {

constexpr const char* kLoggerName = "VorlixSDK";
constexpr const char* kLogConfigFile = "unilog.cfg";

// Never destroyed: the shared objects may be used until the process ends.
UniMutex& globalMutex() {
    static UniMutex* m = new UniMutex();
    return *m;
}

std::atomic<iosCoreJSONWrapper*> s_wrapper{nullptr};
std::atomic<iosVorlixCoreSDK*> s_sdk{nullptr};
std::atomic<bool> s_initialised{false};

UniLogger* logger() { return UniLogger::getLogger(kLoggerName); }

}  // namespace

iosCoreJSONWrapper* VorlixSDK::sharedCore() {
    if (iosCoreJSONWrapper* w = s_wrapper.load()) return w;
    UniLockGuard<UniMutex> g(globalMutex());
    // Checked again under the lock, because another thread may have stored a wrapper between the
    // first load and taking the mutex.
    if (iosCoreJSONWrapper* w = s_wrapper.load()) return w;
    const std::string documents = EnginePlatform::documentsFolder();
    UniStrArray logConfigs;
    logConfigs.add((documents + "/" + kLogConfigFile).c_str());
    // Logging is set up only until initSDK marks the process initialised, so a wrapper rebuilt by
    // recycleCore keeps the running log configuration.
    if (!s_initialised.load()) {
        UniLogger::setRootPath(UniPath(documents.c_str()));
        UniLogger::init(logConfigs);
    }
    logger()->debug("Creating iosCoreJSONWrapper");
    auto* w = new iosCoreJSONWrapper(EnginePlatform::resourceFolder());
    // Stored only once fully built, so a reader that skips the lock never sees a half-made
    // wrapper.
    s_wrapper.store(w);
    return w;
}

iosVorlixCoreSDK* VorlixSDK::sharedCoreSDK() {
    if (iosVorlixCoreSDK* s = s_sdk.load()) return s;
    // sharedCore takes globalMutex itself, so it runs before this function locks it.
    iosCoreJSONWrapper* wrapper = sharedCore();
    UniLockGuard<UniMutex> g(globalMutex());
    if (iosVorlixCoreSDK* s = s_sdk.load()) return s;
    iosVorlixCoreSDK* s = iosVorlixCoreSDK::create(wrapper).release();
    s_sdk.store(s);
    return s;
}

bool VorlixSDK::initSDK() {
    if (!sharedCore()) return false;
    logger()->info("VorlixSDK initialization complete");
    s_initialised.store(true);
    return true;
}

iosVorlixCoreSDK* VorlixSDK::getVorlixCoreSDK() {
    if (s_initialised.load()) {
        logger()->info("Returning core");
        return sharedCoreSDK();
    }
    logger()->warn("Core not valid");
    return nullptr;
}

iosCoreJSONWrapper* VorlixSDK::recycleCore() {
    {
        UniLockGuard<UniMutex> g(globalMutex());
        // Deleting and clearing under the lock keeps sharedCore from answering the old wrapper;
        // the call after the block then builds a new one.
        delete s_wrapper.exchange(nullptr);
    }
    return sharedCore();
}
