#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/core/UniRef.h"

class ArcHandlerFileSys;
class UniLogger;
class VorlixCoreJSON;

// The engine as the SDK holds it: the JSON front end (with its core, one
// worker and the event pump) over the resource archive. VorlixSDK owns the
// one shared wrapper and replaces it when the SDK object stops; the
// replaced wrapper takes its (quit) front end with it.
class iosCoreJSONWrapper {
public:
    static constexpr int kWorkerCount = 1;
    static constexpr const char* kApplicationName = "Vorlix";

    // libraryPath: the resource folder ("appdata") the archive reads.
    explicit iosCoreJSONWrapper(const std::string& libraryPath);
    ~iosCoreJSONWrapper();
    iosCoreJSONWrapper(const iosCoreJSONWrapper&) = delete;
    iosCoreJSONWrapper& operator=(const iosCoreJSONWrapper&) = delete;

    // Starts the front end with no arguments, once. The SDK object does not
    // use it: it starts the front end itself.
    void startCore();
    bool isCoreStarted() const noexcept { return m_coreStarted.load(); }
    VorlixCoreJSON* getCoreJSON() const noexcept { return m_coreJSON.get(); }

private:
    UniLogger* m_logger;
    std::atomic<bool> m_coreStarted{false};
    UniRef<ArcHandlerFileSys> m_arcHandlerFileSystem;
    std::unique_ptr<VorlixCoreJSON> m_coreJSON;
};
