#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/core/UniRef.h"
#include "base/strings/UniStr.h"
#include "jsonapi/CoreJSONState.h"
#include "jsonapi/TableHandlerJSON.h"

class ArcHandler;
class CoreEventPumpJSON;
class DriverSettingsPopupRunnable;
class JSON_object;
class UniLogger;
class UniStrArray;
class UniThread;
class StartupCoreJSON;
class VorlixApplicationJSON;
class VorlixCore;
class VorlixCoreJSONListener;
class VorlixCoreJSONWorker;

// The one door to the engine. Every JSON command text comes in through
// processCommand, on the caller's thread: it is parsed, its envelope read,
// gated by the start-up state, and queued on the least-loaded worker; every
// failure up to that point is answered here with an error response. The
// command itself runs later on the worker's thread; responses and events
// reach the listeners on the event pump's thread.
//
// Envelope texts are a public contract (SDK, console, application): keys
// and command names compare ignoring ASCII case, and "appID"/"seqN" default
// to -1, "broadcast" to true.
class VorlixCoreJSON {
public:
    // Runs one command on a worker thread; true when it knew the command.
    // A handler that leaves the result empty sends no response.
    using CommandDispatcher =
        std::function<bool(VorlixCoreJSON& frontEnd, int appID, int seqN, bool broadcast, const UniStr& command,
                           const JSON_object& params, JSON_object& result, const UniStr& appData)>;

    // archive: one reference is added (may be null).
    VorlixCoreJSON(int workerCount, const char* applicationName, ArcHandler* archive);
    // Stops the workers, the application object (and so the core) and the
    // pump, releasing every listener.
    ~VorlixCoreJSON();
    VorlixCoreJSON(const VorlixCoreJSON&) = delete;
    VorlixCoreJSON& operator=(const VorlixCoreJSON&) = delete;

    // Never blocks on a handler; every outcome is a response or nothing.
    void processCommand(const UniStrAbstract& commandText);

    int registerListener(VorlixCoreJSONListener* listener);
    bool unregisterListener(VorlixCoreJSONListener* listener);

    // False (state QUIT_ASAP) when the command line is refused.
    bool start(int argc, const char* const* argv);
    bool isStarted() const noexcept { return m_started.load(); }
    // The start-up pass; re-entered by the start-up handlers on a worker.
    void initialize();
    // Replaces what the start-up pass asks of the core (tests).
    void setStartupCore(std::unique_ptr<StartupCoreJSON> startupCore);
    bool hasTableHandlers() const noexcept { return m_tableHandlersCreated; }
    // Stops the application object on the calling thread.
    void requestQuit();
    bool isQuitComplete() const;
    bool isQuitting() const noexcept { return m_quitting.load(); }
    bool isQuitDone() const noexcept { return m_quitDone.load(); }

    UniStr encryptString(const UniStrAbstract& text);
    UniStr decryptString(const UniStrAbstract& cipherText);

    // Each queues on the event pump and answers whether it was queued.
    bool postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command, const JSON_object& result,
                      const UniStrAbstract& appData);
    bool postEvent(const char* eventName, const JSON_object& details);
    bool sendErrorResponse(const char* reason, const char* errorWord, int appID, int seqN, bool broadcast,
                           const UniStrAbstract& command, const UniStrAbstract& commandText);
    bool sendProcessCmdFailed(const char* reason, const char* errorWord, const UniStrAbstract& commandText);
    // "onRedirectRequest"; the texts come from the peer and stay JSON strings.
    bool notifyRedirectRequest(int line, const UniStr& requestedBy, const UniStr& destination, const UniStr& ctx);
    // "networkNotification" with the device handler's interfaces.
    bool notifyNetworks();
    // PUBLISHes of the engine's own event packages; false when the core is
    // gone or quitting, or the publish was refused.
    bool publishIdleStatus(bool isIdle, unsigned int idleMillis);
    bool setPublishBlocked(bool block);
    bool publishRemoteEndpointEvent(const char* name, const JSON_object& details);

    // The resource archive with a reference for the caller; null when none.
    ArcHandler* getArcHandler();

    bool isCommandAllowed(const UniStrAbstract& command) const;
    void setState(CoreJSONState state);
    CoreJSONState getState() const noexcept { return static_cast<CoreJSONState>(m_state.load()); }
    uint64_t getResultFilter() const noexcept { return m_resultFilter.load(); }
    void setResultFilter(uint64_t filter) noexcept { m_resultFilter.store(filter); }

    VorlixCore* getCore() const noexcept { return m_core; }
    VorlixApplicationJSON* getApplication() const noexcept { return m_application.get(); }
    CoreEventPumpJSON* getEventPump() const noexcept { return m_eventPump.get(); }
    int getWorkerCount() const;
    UniThread* getDriverSettingsThread() const noexcept { return m_driverSettingsThread.get(); }

    // The listener of the shown video window, held with one reference by
    // the front end ("showVideoComposer" sets and clears it on a worker).
    VorlixCoreJSONListener* getVideoViewListener() const noexcept { return m_videoViewListener.load(); }
    // Takes the caller's reference; false (nothing taken) when one is held.
    bool holdVideoViewListener(VorlixCoreJSONListener* listener) noexcept {
        VorlixCoreJSONListener* none = nullptr;
        return m_videoViewListener.compare_exchange_strong(none, listener);
    }
    // The held listener with its reference, or null; none is held after.
    VorlixCoreJSONListener* takeVideoViewListener() noexcept { return m_videoViewListener.exchange(nullptr); }

    // Replaces the built-in command table (tests); null restores it.
    void setCommandDispatcher(CommandDispatcher dispatcher);
    // A list handler; null until the engine has started.
    TableHandlerJSON* getTableHandler(TableHandlerJSON::Kind kind) const noexcept {
        return m_tableHandlers[kind].load();
    }
    // Installs a list handler of a kind once; false (handler dropped) when
    // one is there.
    bool setTableHandler(TableHandlerJSON::Kind kind, std::unique_ptr<TableHandlerJSON> handler);
    // Called by a worker for each command.
    bool dispatch(int appID, int seqN, bool broadcast, const UniStr& command, const JSON_object& params,
                  JSON_object& result, const UniStr& appData);

    // Parameter errors of every handler: the log line on "VorlixCoreJSON",
    // then "error" first in the result.
    static void setMissingParameter(JSON_object& result, const char* classWord, const void* instance,
                                    const char* method, const char* paramName);
    static void setWrongParameter(JSON_object& result, const char* classWord, const void* instance,
                                  const char* method, const char* expectedType, const char* paramName,
                                  const UniStrAbstract& found);
    // WARN only; the name joins names when given.
    static void reportWrongOptionalParameter(UniStrArray* names, const char* classWord, const void* instance,
                                             const char* method, const char* expectedType, const char* paramName,
                                             const UniStrAbstract& found);
    static void setUnknownCommand(JSON_object& result, const UniStrAbstract& command);
    // "invalidOptionalParameters": "\"a\", \"b\""; nothing for an empty list.
    static void setInvalidOptionalParameters(JSON_object& result, const UniStrArray& names);

private:
    void dispatchCommand(const JSON_object& command);
    void logFailedCommand(const char* reason, const UniStrAbstract& commandText);
    bool publish(const char* eventPackage, const JSON_object& body);
    void clearResultFilter(uint64_t bits);
    void createTableHandlers();

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_quitting{false};
    std::atomic<bool> m_quitDone{false};
    std::atomic<int> m_state{UNINITIALIZED};
    std::atomic<uint64_t> m_resultFilter{~uint64_t{0}};
    UniLogger* m_logger;
    VorlixCore* m_core = nullptr;
    std::unique_ptr<VorlixApplicationJSON> m_application;
    // Changed only by processCommand ("quit") and the destructor, on the
    // caller's thread.
    std::vector<UniRef<VorlixCoreJSONWorker>> m_workers;
    std::unique_ptr<CoreEventPumpJSON> m_eventPump;
    UniRef<ArcHandler> m_archive;
    std::unique_ptr<DriverSettingsPopupRunnable> m_driverSettingsRunnable;
    std::unique_ptr<UniThread> m_driverSettingsThread;
    std::atomic<VorlixCoreJSONListener*> m_videoViewListener{nullptr};
    std::unique_ptr<StartupCoreJSON> m_startupCore;
    bool m_tableHandlersCreated = false;
    std::mutex m_tableMutex;
    std::unique_ptr<TableHandlerJSON> m_tableOwners[TableHandlerJSON::KIND_COUNT];
    std::atomic<TableHandlerJSON*> m_tableHandlers[TableHandlerJSON::KIND_COUNT]{};
    std::mutex m_dispatcherMutex;
    std::shared_ptr<const CommandDispatcher> m_dispatcher;
};
