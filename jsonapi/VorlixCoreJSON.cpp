/*
 * Receives JSON command text, checks it against the front end's state, and queues it on the
 * least-loaded worker; every refusal comes back as an error response through the event pump. The
 * startup pass in initialize turns the core's 64-bit init result into state changes and events,
 * stopping at the first condition that waits for the user, and reaching INITIALIZED only when
 * nothing remains. It also builds the table handlers once, posts network and redirect events, and
 * publishes JSON bodies to the engine. The state in m_state decides which commands pass. A quit
 * command narrows the workers to the one that runs it. Teardown runs in a fixed order: workers,
 * the driver-settings thread, the application (which stops the core), then the pump.
 */
#include "jsonapi/VorlixCoreJSON.h"

#include <strings.h>

#include <string>

#include "base/streams/ArcHandler.h"
#include "base/json/JSON.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "base/containers/UniStrArray.h"
#include "base/threads/UniThread.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/AddressBookHandlerJSON.h"
#include "jsonapi/CallsLoggerHandlerJSON.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/CoreEventPumpJSON.h"
#include "jsonapi/RecordedCallsHandlerJSON.h"
#include "jsonapi/DriverSettingsPopupRunnable.h"
#include "jsonapi/StartupCoreJSON.h"
#include "jsonapi/StringEncryption.h"
#include "engine/core/VorlixApplication.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSONListener.h"
#include "jsonapi/VorlixCoreJSONWorker.h"
#include "media/DeviceHandler.h"
#include "net/sockets/NetInterfaceArray.h"

namespace {

// The static parameter-error helpers fetch the logger by this name, since they have no instance
// logger.
constexpr const char* kLoggerName = "VorlixCoreJSON";
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

// Compares case-insensitively with the lengths checked first, so "QUIT" matches "quit" but
// "quitNow" does not. The length bound also means the unterminated view is never read past its
// end.
bool sameCommand(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Admitted commands per state; a null table admits everything.
constexpr const char* kUpdateConfirm[] = {"performUpdate",       "stopUpdate",          "getAppInfo",
                                          "setAppGuiPosition",   "setCoreTranslations", "getCoreTranslations",
                                          "quit",                "getApplicationSettings", "setApplicationSettings"};
constexpr const char* kUserSettings[] = {"setUserSettings",   "getApplicationSettings", "setApplicationSettings",
                                         "getAppInfo",        "setAppGuiPosition",      "setCoreTranslations",
                                         "getCoreTranslations", "quit"};
constexpr const char* kMissingConfig[] = {
    "setUserSettings",         "getAudioCaptureDevices",
    "getAudioPlaybackDevices", "getNotificationDevices",
    "getVideoCaptureDevices",  "getFlasherDevices",
    "setSpeakerLevel",         "setAudioNotificationPlaybackDeviceLevel",
    "setMicLevel",             "getSpeakerLevel",
    "getAudioNotificationPlaybackDeviceLevel", "getMicLevel",
    "enableMicSignalPowerNotification", "openVideoCaptureDriverSettings",
    "showVideoComposer",       "startNotificationPlayback",
    "getListOfLocalIp",        "getVideoCaptureDeviceFormats",
    "setCoreSettings",         "getCoreSettings",
    "setApplicationSettings",  "getApplicationSettings",
    "getAppInfo",              "setAppGuiPosition",
    "setCoreTranslations",     "getCoreTranslations",
    "quit"};
// Each table lists the commands one state admits. Some states add one more command on top of a
// table through the fall-throughs in isCommandAllowed.
constexpr const char* kQuitAsap[] = {"getAppInfo", "setAppGuiPosition", "setCoreTranslations", "getCoreTranslations",
                                     "quit"};

// A linear scan over a fixed table, using the same case-insensitive match as sameCommand.
template <size_t N>
bool inList(std::string_view command, const char* const (&list)[N]) {
    for (const char* name : list)
        if (sameCommand(command, name)) return true;
    return false;
}

// Only the listed single codes map to names. A combined value such as 24 reads as UNKNOWN.
const char* networkType(int kind) {
    switch (kind) {
        case 1: return "UMTS";
        case 2: return "LTE";
        case 4: return "EDGE";
        case 8: return "Ethernet";
        case 16: return "WiFi";
        case 32: return "WiMAX";
        default: return "UNKNOWN";
    }
}

const char* networkState(int state) {
    switch (state) {
        case 1: return "CONNECTING";
        case 2: return "CONNECTED";
        case 4: return "DISCONNECTING";
        case 8: return "DISCONNECTED";
        default: return "UNKNOWN";
    }
}

}  // namespace

// The application is built first because its constructor supplies the core taken below. The pump
// is built before the workers, which each receive a pointer to it.
VorlixCoreJSON::VorlixCoreJSON(int workerCount, const char* applicationName, ArcHandler* archive)
    : m_logger(UniLogger::getLogger(kLoggerName)), m_archive(UniRef<ArcHandler>::retain(archive)) {
    m_application = std::make_unique<VorlixApplicationJSON>(applicationName ? applicationName : "", this);
    m_core = m_application->getCore();
    m_eventPump = std::make_unique<CoreEventPumpJSON>(m_logger, "JSONEventPump");
    // A zero or negative count leaves no workers, and every later command is then refused with
    // NoWorkers.
    m_workers.reserve(workerCount > 0 ? static_cast<size_t>(workerCount) : 0);
    for (int i = 0; i < workerCount; ++i) {
        const std::string name = "JSONWorker[" + std::to_string(i) + "]";
        m_workers.emplace_back(new VorlixCoreJSONWorker(this, m_eventPump.get(), i, 0, m_logger, name.c_str()));
    }
    // The driver-settings runnable is given the core and run on its own thread.
    m_driverSettingsRunnable = std::make_unique<DriverSettingsPopupRunnable>(m_core);
    m_driverSettingsThread =
        std::make_unique<UniThread>(m_driverSettingsRunnable.get(), UniThreadAbstract::PRIORITY_NORMAL, 0);
    StringEncryption::initialize(m_logger);
}

// Workers are told to stop before the vector that holds them is cleared.
VorlixCoreJSON::~VorlixCoreJSON() {
    // Workers first: a running command may still post to the pump and use
    // the core. Then the core stops, so no notification can reach the
    // pump, which goes last and releases the listeners.
    for (auto& w : m_workers) w->requestStop();
    m_workers.clear();
    // The thread is stopped and destroyed before its runnable, since the thread runs that object.
    m_driverSettingsThread->stop(true);
    m_driverSettingsThread.reset();
    m_driverSettingsRunnable.reset();
    // Dropping the application stops the core. m_core was only borrowed from it and is nulled
    // right after.
    m_application.reset();
    m_core = nullptr;
    m_eventPump.reset();
    // The pump gave up its reference; the front end's own goes last.
    if (VorlixCoreJSONListener* listener = m_videoViewListener.exchange(nullptr)) listener->release();
}

// Text that does not parse gets an error response with appID and seqN -1, no broadcast and no
// command name.
void VorlixCoreJSON::processCommand(const UniStrAbstract& commandText) {
    JSON_object command;
    if (!command.parse(commandText)) {
        sendErrorResponse("Ignoring garbled command.", "ParserError", -1, -1, false, UniStr(), commandText);
        return;
    }
    dispatchCommand(command);
}

// appID, seqN and broadcast are optional. A value of the wrong type is logged and the default (-1,
// -1, true) is kept, so a bad field does not reject the command.
void VorlixCoreJSON::dispatchCommand(const JSON_object& obj) {
    int appID = -1;
    int seqN = -1;
    bool broadcast = true;
    if (JSON_abstract* v = obj.getValuePtrForKey("appID")) {
        int n;
        if (v->getType() == JSON_abstract::JSONTYPE_PRIMITIVE && static_cast<JSON_primitive*>(v)->getInt(n)) appID = n;
        else m_logger->warn("Wrong value of \"appID\" = <%s>, using default.", v->toString().c_str());
    }
    if (JSON_abstract* v = obj.getValuePtrForKey("seqN")) {
        int n;
        if (v->getType() == JSON_abstract::JSONTYPE_PRIMITIVE && static_cast<JSON_primitive*>(v)->getInt(n)) seqN = n;
        else m_logger->warn("Wrong value of \"seqN\" = <%s>, using default.", v->toString().c_str());
    }
    if (JSON_abstract* v = obj.getValuePtrForKey("broadcast")) {
        bool b;
        if (v->getType() == JSON_abstract::JSONTYPE_PRIMITIVE && static_cast<JSON_primitive*>(v)->getBool(b))
            broadcast = b;
        else m_logger->warn("Wrong value of \"broadcast\" = <%s>, using default.", v->toString().c_str());
    }
    // The re-serialized command, used in the debug log and in every error response below.
    const UniStr text = obj.toString();
    JSON_abstract* cmdNode = obj.getValuePtrForKey("command");
    if (!cmdNode) {
        sendErrorResponse("Missing mandatory \"command\"", "MissingCommand", appID, seqN, broadcast,
                          UniStr("UnknownCommand"), text);
        return;
    }
    UniStr command;
    if (cmdNode->getType() != JSON_abstract::JSONTYPE_PRIMITIVE ||
        !static_cast<JSON_primitive*>(cmdNode)->getString(command)) {
        sendErrorResponse("Wrong value of mandatory \"command\"", "InvalidCommand", appID, seqN, broadcast,
                          UniStr("UnknownCommand"), text);
        return;
    }
    if (m_logger->isDebugEnabled())
        m_logger->debug("CMD \"%s\": %s", command.c_str(), UniRedact::redactJson(text.view()).c_str());
    // params must be an object. A "params" of any other type counts as missing.
    JSON_abstract* params = obj.getValuePtrForKey("params", JSON_abstract::JSONTYPE_OBJECT);
    if (!params) {
        sendErrorResponse("Missing mandatory \"params\"", "MissingParams", appID, seqN, broadcast, command, text);
        return;
    }
    UniStr appData;
    // appData is passed on as text, and only when it is an object; otherwise it stays empty.
    if (JSON_abstract* data = obj.getValuePtrForKey("appData", JSON_abstract::JSONTYPE_OBJECT))
        appData = data->toString();
    const bool isQuit = sameCommand(command.view(), "quit");
    // Quit moves to QUIT_ASAP before the check, so it is judged against kQuitAsap, which admits
    // quit from any state.
    if (isQuit) setState(QUIT_ASAP);
    if (!isCommandAllowed(command)) {
        // The error word is the name of the state that refused the command.
        sendErrorResponse("Cannot process command.", getCoreJSONStateName(getState()), appID, seqN, broadcast,
                          command, text);
        return;
    }
    // Least-loaded worker; the first pass only among workers of a group.
    size_t chosen = m_workers.size();
    // Pass 0 looks only at workers whose tag has a nonzero low 16 bits. Pass 1 runs only if pass 0
    // chose none, and looks at all workers. Strict < makes ties go to the lower index, and a
    // worker at kMaxLoad is never chosen. With untagged loads 3, 1, 5, pass 0 skips all and pass 1
    // picks index 1.
    for (int pass = 0; pass < 2 && chosen == m_workers.size(); ++pass) {
        int best = VorlixCoreJSONWorker::kMaxLoad;
        for (size_t i = 0; i < m_workers.size(); ++i) {
            if (pass == 0 && (m_workers[i]->getTag() & 0xffffu) == 0) continue;
            const int load = m_workers[i]->getLoad();
            if (load < best) {
                best = load;
                chosen = i;
            }
        }
    }
    if (chosen == m_workers.size()) {
        sendErrorResponse("No available workers found", "NoWorkers", appID, seqN, broadcast, command, text);
        return;
    }
    // The reference is taken before a quit clears the vector, so the chosen worker outlives that
    // clear.
    UniRef<VorlixCoreJSONWorker> worker = m_workers[chosen];
    if (isQuit) {
        setState(QUITTING);
        // The others stop and drop what they had not started: all are told
        // first, so none starts another command while one is waited for.
        for (auto& w : m_workers)
            if (w.get() != worker.get()) w->requestStop();
        // After a quit the vector holds only the worker running it, so getWorkerCount reports 1.
        m_workers.clear();
        m_workers.push_back(worker);
    }
    // params goes to the worker as text, together with the header fields read above.
    if (!worker->postCommand(appID, seqN, broadcast, command, params->toString(), appData)) {
        const std::string reason = "Cannot enqueue command to worker " + std::string(worker->toString().view()) + ".";
        sendErrorResponse(reason.c_str(), "WorkerFailed", appID, seqN, broadcast, command, text);
    }
}

// The work is skipped entirely when error logging is off. CR and LF become spaces so a failure is
// one log line, and secrets are redacted before writing.
void VorlixCoreJSON::logFailedCommand(const char* reason, const UniStrAbstract& commandText) {
    if (!m_logger->isEnabled(UniLogger::ERROR)) return;
    // One log line per failure, whatever the text held; secrets hidden.
    std::string copy(commandText.view());
    for (char& c : copy)
        if (c == '\r' || c == '\n') c = ' ';
    m_logger->error("JSON cmd failed with reason \"%s\". Cmd was: \"%s\"", reason, UniRedact::redactJson(copy).c_str());
}

// The response body holds only "error" and empty appData. The method returns false only when the
// pump refused the response.
bool VorlixCoreJSON::sendErrorResponse(const char* reason, const char* errorWord, int appID, int seqN,
                                       bool broadcast, const UniStrAbstract& command,
                                       const UniStrAbstract& commandText) {
    logFailedCommand(reason, commandText);
    JSON_object result;
    result.set("error", errorWord);
    if (!m_eventPump->postResponse(appID, seqN, broadcast, command, result, UniStr())) {
        m_logger->error("onProcessCmdFailed: Cannot enqueue response to command \"%s\"", UniStr(command).c_str());
        return false;
    }
    return true;
}

// Unlike sendErrorResponse, this posts an event rather than a response to one command. The event
// carries the failed text as given, while the log line gets the redacted copy.
bool VorlixCoreJSON::sendProcessCmdFailed(const char* reason, const char* errorWord,
                                          const UniStrAbstract& commandText) {
    logFailedCommand(reason, commandText);
    JSON_object details;
    details.set("error", errorWord);
    details.set("failedCommand", commandText);
    if (!m_eventPump->postEvent("processCmdFailed", details)) {
        m_logger->error("onProcessCmdFailed: Cannot enqueue \"processCmdFailed\" event.");
        return false;
    }
    return true;
}

// Three fall-throughs widen a table by one command. The conditional update adds skipUpdate to the
// forced-update list, the wait for PXS credentials adds performAuthentication to the user-settings
// list, and PXS_AUTHENTICATED adds it to the missing-configuration list. QUITTING and any unknown
// state refuse everything.
bool VorlixCoreJSON::isCommandAllowed(const UniStrAbstract& commandName) const {
    const std::string_view c = commandName.view();
    switch (getState()) {
        case UNINITIALIZED:
        case INITIALIZED: return true;
        case WAITING_CONDITIONAL_UPDATE_CONFIRM:
            if (sameCommand(c, "skipUpdate")) return true;
            [[fallthrough]];
        case WAITING_FORCED_UPDATE_CONFIRM: return inList(c, kUpdateConfirm);
        case WAITING_PXS_CREDENTIALS:
            if (sameCommand(c, "performAuthentication")) return true;
            [[fallthrough]];
        case WAITING_USERSETTINGS: return inList(c, kUserSettings);
        case PXS_AUTHENTICATED:
            if (sameCommand(c, "performAuthentication")) return true;
            [[fallthrough]];
        case MISSING_MANDATORY_CONFIGURATION: return inList(c, kMissingConfig);
        case QUIT_ASAP: return inList(c, kQuitAsap);
        case QUITTING:
        default: return false;
    }
}

// Load, log and store are separate steps, so concurrent callers are not ordered and the last store
// wins.
void VorlixCoreJSON::setState(CoreJSONState state) {
    m_logger->debug("Changing state from %s to %s.", getCoreJSONStateName(m_state.load()),
                    getCoreJSONStateName(state));
    m_state.store(state);
}

int VorlixCoreJSON::registerListener(VorlixCoreJSONListener* listener) {
    return m_eventPump->registerListener(listener);
}

bool VorlixCoreJSON::unregisterListener(VorlixCoreJSONListener* listener) {
    return m_eventPump->unregisterListener(listener);
}

// m_started is set even when parsing fails. A bad command line leaves QUIT_ASAP, after which only
// the kQuitAsap commands pass.
bool VorlixCoreJSON::start(int argc, const char* const* argv) {
    m_started.store(true);
    if (!m_application->parseCommandLine(argc, argv)) {
        setState(QUIT_ASAP);
        return false;
    }
    initialize();
    return true;
}

namespace {

// Shifts a 64-bit one, so positions 32 to 46 are valid.
constexpr uint64_t bit(int n) { return uint64_t{1} << n; }

// Conditions that keep the engine from starting; the rest are warnings or
// errors that do not stop the pass by themselves.
constexpr uint64_t kNonBlocking = bit(11) | bit(12) | bit(14) | bit(24) | bit(25) | bit(26) | bit(27) | bit(30) |
                                  bit(35) | bit(39) | bit(46);
constexpr uint64_t kKnownBits = bit(0) | bit(1) | bit(2) | bit(3) | bit(11) | bit(12) | bit(13) | bit(14) | bit(15) |
                                bit(16) | bit(17) | bit(18) | bit(19) | bit(20) | bit(21) | bit(22) | bit(24) |
                                bit(25) | bit(26) | bit(27) | bit(28) | bit(29) | bit(30) | bit(32) | bit(33) |
                                bit(35) | bit(37) | bit(39) | bit(40) | bit(41) | bit(42) | bit(43) | bit(44) |
                                bit(45) | bit(46);
// Blocking means known and not listed as non-blocking. Bit 28 (forced update) therefore blocks,
// bit 24 (audio capture failure) does not, and a bit outside kKnownBits is in neither set.
constexpr uint64_t kBlocking = kKnownBits & ~kNonBlocking;

JSON_object words(const char* key, const char* value) {
    JSON_object o;
    o.set(key, value);
    return o;
}

}  // namespace

// A startup object set here is used by initialize, which builds its own only when none was set.
void VorlixCoreJSON::setStartupCore(std::unique_ptr<StartupCoreJSON> startupCore) {
    m_startupCore = std::move(startupCore);
}

// Atomically removes bits from the filter that masks every later init result. A condition already
// handled, such as the forced update at bit 28, is therefore not raised again when initialize runs
// after the user answers.
void VorlixCoreJSON::clearResultFilter(uint64_t bits) { m_resultFilter.fetch_and(~bits); }

// Runs again after each user answer. Every pass stops at the first condition that needs one, and a
// pass that is already INITIALIZED or quitting does nothing.
void VorlixCoreJSON::initialize() {
    const CoreJSONState before = getState();
    if (before == INITIALIZED || before == QUIT_ASAP || before == QUITTING) return;
    if (!m_startupCore) m_startupCore = std::make_unique<StartupCoreJSON>(m_core);
    StartupCoreJSON& core = *m_startupCore;

    m_logger->info("Initializing core.");
    // Bits cleared from the filter by earlier passes are masked off here.
    const uint64_t result = core.runInit() & getResultFilter();
    VorlixApplication::logCoreResult(result, m_logger);
    const bool pxs = core.isPxsMode();

    // Success is announced only in PXS mode with no blocking bit. The state guard keeps a later
    // pass from announcing it twice.
    if ((result & kBlocking) == 0 && pxs && getState() != PXS_AUTHENTICATED) {
        setState(PXS_AUTHENTICATED);
        postEvent("authenticationNotification", words("notification", "authenticationSuccessful"));
    }
    // A forced update outranks every other condition and ends the pass.
    if (result & bit(28)) {
        setState(WAITING_FORCED_UPDATE_CONFIRM);
        clearResultFilter(bit(28));
        JSON_object d;
        d.set("latestVersion", core.getLatestVersion());
        d.set("latestWhatsNewURL", core.getWhatsNewUrl());
        d.set("minRequiredVersion", core.getMinRequiredVersion());
        d.set("forced", true);
        postEvent("softwareUpdateNotification", d);
        return;
    }
    if (result & bit(29)) {
        setState(WAITING_CONDITIONAL_UPDATE_CONFIRM);
        clearResultFilter(bit(29));
        JSON_object d;
        d.set("latestVersion", core.getLatestVersion());
        d.set("latestBuild", "");
        d.set("latestWhatsNewURL", core.getWhatsNewUrl());
        d.set("minRequiredVersion", "");
        d.set("minRequiredBuild", "");
        d.set("forced", false);
        postEvent("softwareUpdateNotification", d);
        return;
    }
    // The unsupported-platform bits set QUIT_ASAP but do not return, so later warnings are still
    // posted in this pass.
    if (result & bit(1)) {
        postEvent("systemError", words("error", "unsupportedDirectX"));
        setState(QUIT_ASAP);
    }
    if (result & bit(2)) {
        setState(QUIT_ASAP);
        postEvent("systemError", words("error", "unsupportedOS"));
    }
    if (result & bit(3)) {
        setState(QUIT_ASAP);
        postEvent("systemError", words("error", "unsupportedCPU"));
    }
    if (result & bit(24)) {
        clearResultFilter(bit(24));
        postEvent("systemWarning", words("warning", "audioCaptureFailure"));
    }
    if (result & bit(35)) {
        JSON_object d = words("warning", "unsupportedDevice");
        d.set("model", core.getDeviceModel());
        postEvent("systemWarning", d);
        clearResultFilter(bit(35));
    }
    // A user-settings request ends the pass after the capture and device warnings but before the
    // playback and video warnings.
    if (result & bit(37)) {
        setState(WAITING_USERSETTINGS);
        postEvent("applicationNotification", words("notification", "requestUserSettings"));
        clearResultFilter(bit(37));
        return;
    }
    if (result & bit(25)) {
        clearResultFilter(bit(25));
        postEvent("systemWarning", words("warning", "audioPlaybackFailure"));
    }
    if (result & bit(26)) {
        clearResultFilter(bit(26));
        postEvent("systemWarning", words("warning", "videoCaptureFailure"));
    }
    static constexpr std::pair<int, const char*> kProvisioning[] = {
        {16, "serverNotConfigured"}, {20, "unsupported"}, {17, "serverConnectionFailure"}, {18, "serverError"}};
    // Every provisioning bit set gets its own event in table order: bits 16 and 18 give
    // serverNotConfigured and then serverError.
    if (result & (bit(16) | bit(20) | bit(17) | bit(18))) {
        setState(QUIT_ASAP);
        for (const auto& [n, word] : kProvisioning)
            if (result & bit(n)) postEvent("provisioningError", words("error", word));
    }
    static constexpr std::pair<int, const char*> kCredentials[] = {{19, "credentialNotValid"},
                                                                   {32, "serverConnectionFailure"},
                                                                   {33, "invalidServerVersion"},
                                                                   {21, "unreachableDNS"},
                                                                   {22, "networkFailure"}};
    // These bits count only in PXS mode. Only the first set bit in table order names the
    // notification, so bits 21 and 19 together report credentialNotValid.
    if (pxs && (result & (bit(19) | bit(32) | bit(33) | bit(21) | bit(22)))) {
        JSON_object d;
        for (const auto& [n, word] : kCredentials)
            if (result & bit(n)) {
                d.set("notification", word);
                break;
            }
        d.set("requiredAuthType", core.isTidewellServer() ? "tidewell" : "pxs");
        d.set("isServerRequired", core.isServerRequired());
        const UniStr recovery = core.getPasswordRecoveryUrl();
        // The recovery URL is sent only when the core has one.
        if (!recovery.isEmpty()) d.set("passwordRecoveryURL", recovery);
        setState(WAITING_PXS_CREDENTIALS);
        postEvent("authenticationNotification", d);
        return;
    }
    if (result & bit(13)) {
        setState(MISSING_MANDATORY_CONFIGURATION);
        postEvent("coreSettingsNotification", words("notification", "missing_mandatory_configuration"));
        return;
    }
    // Bits 0, 14 and 15 end the pass with a generic error and a request to quit.
    if (result & (bit(0) | bit(14) | bit(15))) {
        m_logger->fatal("Unhandled core error");
        setState(QUIT_ASAP);
        postEvent("systemError", words("error", "generic"));
        return;
    }
    // The result is masked again with the current filter, so the warnings cleared in this pass
    // (24, 25, 26, 35) drop out. With only bit 24 set the remainder is zero and startup goes on.
    // Any other bit still left, handled above or not, stops here.
    if (const uint64_t remainder = result & getResultFilter()) {
        m_logger->error("Core errors.");
        VorlixApplication::logCoreResult(remainder, m_logger);
        return;
    }
    // Table handlers exist before the state becomes INITIALIZED, so commands admitted from then on
    // find them.
    createTableHandlers();
    // Only these states are promoted. Forced-update, PXS-credentials and quit states stay as they
    // are, and the rest of startup is then skipped.
    switch (getState()) {
        case UNINITIALIZED:
        case WAITING_CONDITIONAL_UPDATE_CONFIRM:
        case WAITING_USERSETTINGS:
        case PXS_AUTHENTICATED:
        case MISSING_MANDATORY_CONFIGURATION:
            setState(INITIALIZED);
            m_logger->info("Core initialized");
            break;
        default: break;
    }
    if (getState() != INITIALIZED) return;
    postEvent("applicationNotification", words("notification", "initCompleted"));
    notifyNetworks();
    m_logger->info("Initializing endpoints.");
    // Endpoints start only after the initCompleted and network events are queued.
    core.startEndpoints();
}

void VorlixCoreJSON::createTableHandlers() {
    // Made once and kept: a contacts handler registers as a listener when
    // made, so a second one would leave the first behind.
    if (m_tableHandlersCreated) return;
    // The flag is set before building, so a reentrant call does not build a second set;
    // setTableHandler would also refuse a kind already held.
    m_tableHandlersCreated = true;
    setTableHandler(TableHandlerJSON::CONTACTS, std::make_unique<AddressBookHandlerJSON>(*this, m_core));
    setTableHandler(TableHandlerJSON::HISTORY, std::make_unique<CallsLoggerHandlerJSON>(*this, m_core));
    setTableHandler(TableHandlerJSON::RECORDED_CALLS, std::make_unique<RecordedCallsHandlerJSON>(*this, m_core));
}

// m_quitting blocks publish while the application stops. m_quitDone then keeps it blocked for
// good.
void VorlixCoreJSON::requestQuit() {
    m_quitting.store(true);
    m_application->stop();
    m_quitting.store(false);
    m_quitDone.store(true);
}

// With no core, the quit never counts as complete.
bool VorlixCoreJSON::isQuitComplete() const { return m_core && m_core->isStopped(); }

UniStr VorlixCoreJSON::encryptString(const UniStrAbstract& text) {
    return StringEncryption::encryptString(m_logger, true, text);
}

UniStr VorlixCoreJSON::decryptString(const UniStrAbstract& cipherText) {
    return StringEncryption::decryptString(m_logger, true, cipherText);
}

bool VorlixCoreJSON::postResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                                  const JSON_object& result, const UniStrAbstract& appData) {
    return m_eventPump->postResponse(appID, seqN, broadcast, command, result, appData);
}

bool VorlixCoreJSON::postEvent(const char* eventName, const JSON_object& details) {
    return m_eventPump->postEvent(eventName, details);
}

bool VorlixCoreJSON::notifyRedirectRequest(int line, const UniStr& requestedBy, const UniStr& destination,
                                           const UniStr& ctx) {
    JSON_object d;
    d.set("lineNum", line);
    d.set("requestedBy", requestedBy);
    d.set("destination", destination);
    d.set("ctx", ctx);
    return postEvent("onRedirectRequest", d);
}

// The event is always posted. The array is empty when there is no core, device handler or
// interface list, and null entries are skipped.
bool VorlixCoreJSON::notifyNetworks() {
    JSON_array networks;
    DeviceHandler* devices = m_core ? m_core->getDeviceHandler() : nullptr;
    if (NetInterfaceArray* list = devices ? devices->getNetworkInterfaces() : nullptr) {
        for (int i = 0; i < list->getCount(); ++i) {
            const NetInterface* entry = list->get(i);
            if (!entry) continue;
            JSON_object net;
            net.set("type", networkType(entry->getKind()));
            // The entry's second value carries the interface's state code.
            net.set("state", networkState(entry->getPreference()));
            net.set("active", entry->isActive() != 0);
            networks.append(net);
        }
        // The interface list is released once read.
        list->release();
    }
    JSON_object details;
    details.set("networks", networks);
    return postEvent("networkNotification", details);
}

bool VorlixCoreJSON::publish(const char* eventPackage, const JSON_object& body) {
    // Publishing is refused with no core or once a quit has begun. The first argument is passed as
    // an empty text.
    if (!m_core || m_quitting.load() || m_quitDone.load()) return false;
    return m_core->sendPublish(UniStr(), UniStr(eventPackage), UniStr(kJsonContentType), body.toString());
}

bool VorlixCoreJSON::publishIdleStatus(bool isIdle, unsigned int idleMillis) {
    JSON_object details;
    details.set("isIdle", isIdle);
    // idleMillis is sent only while idle.
    if (isIdle) details.set("idleMillis", idleMillis);
    JSON_object body;
    body.set("event", "idleStatusChange");
    body.set("details", details);
    return publish("x-vorlix-contacts", body);
}

bool VorlixCoreJSON::publishRemoteEndpointEvent(const char* name, const JSON_object& details) {
    JSON_object body;
    // A null name is sent as an empty event name.
    body.set("event", name ? name : "");
    body.set("details", details);
    return publish("x-vorlix-remote-endpoint", body);
}

bool VorlixCoreJSON::setPublishBlocked(bool block) {
    JSON_object details;
    details.set("block", block);
    return publishRemoteEndpointEvent("setPublishBlock", details);
}

// Adds a reference for the caller, who must release it. The result is null when the front end
// holds no archive.
ArcHandler* VorlixCoreJSON::getArcHandler() {
    ArcHandler* a = m_archive.get();
    if (a) a->addRef();
    return a;
}

int VorlixCoreJSON::getWorkerCount() const { return static_cast<int>(m_workers.size()); }

void VorlixCoreJSON::setCommandDispatcher(CommandDispatcher dispatcher) {
    // An empty function clears the dispatcher, and dispatch then falls back to
    // dispatchCommandJSON. Holding it as shared_ptr to const lets dispatch copy it under the lock
    // and call it outside, keeping a replaced dispatcher alive until its running call returns.
    auto shared = dispatcher ? std::make_shared<const CommandDispatcher>(std::move(dispatcher)) : nullptr;
    std::lock_guard<std::mutex> g(m_dispatcherMutex);
    m_dispatcher = std::move(shared);
}

bool VorlixCoreJSON::dispatch(int appID, int seqN, bool broadcast, const UniStr& command, const JSON_object& params,
                              JSON_object& result, const UniStr& appData) {
    std::shared_ptr<const CommandDispatcher> d;
    {
        std::lock_guard<std::mutex> g(m_dispatcherMutex);
        d = m_dispatcher;
    }
    if (!d) return dispatchCommandJSON(*this, appID, seqN, broadcast, command, params, result, appData);
    return (*d)(*this, appID, seqN, broadcast, command, params, result, appData);
}

// The first handler of a kind wins. A later one is refused with false and destroyed when the
// argument goes out of scope. The raw pointer is published atomically for readers that take no
// lock.
bool VorlixCoreJSON::setTableHandler(TableHandlerJSON::Kind kind, std::unique_ptr<TableHandlerJSON> handler) {
    std::lock_guard<std::mutex> g(m_tableMutex);
    if (m_tableOwners[kind]) return false;
    m_tableOwners[kind] = std::move(handler);
    m_tableHandlers[kind].store(m_tableOwners[kind].get());
    return true;
}

void VorlixCoreJSON::setMissingParameter(JSON_object& result, const char* classWord, const void* instance,
                                         const char* method, const char* paramName) {
    UniLogger::getLogger(kLoggerName)
        ->error("Missing parameter %s while proxying method %s::%s, instance %p.", paramName, classWord, method,
                instance);
    // The result gets the error word and the name of the missing parameter.
    result.set("error", "MissingParameter");
    result.set("paramName", paramName);
}

void VorlixCoreJSON::setWrongParameter(JSON_object& result, const char* classWord, const void* instance,
                                       const char* method, const char* expectedType, const char* paramName,
                                       const UniStrAbstract& found) {
    const UniStr foundText(found);
    UniLogger::getLogger(kLoggerName)
        ->error("Wrong parameter %s while proxying method %s::%s, instance %p: found <%s> must be %s.", paramName,
                classWord, method, instance, foundText.c_str(), expectedType);
    result.set("error", "WrongParameter");
    result.set("paramName", paramName);
    result.set("paramContent", foundText);
}

// A null names array only logs. Names collected here are reported later by
// setInvalidOptionalParameters.
void VorlixCoreJSON::reportWrongOptionalParameter(UniStrArray* names, const char* classWord, const void* instance,
                                                  const char* method, const char* expectedType,
                                                  const char* paramName, const UniStrAbstract& found) {
    const UniStr foundText(found);
    UniLogger::getLogger(kLoggerName)
        ->warn("Wrong optional parameter %s while proxying method %s::%s, instance %p: found <%s> must be %s.",
               paramName, classWord, method, instance, foundText.c_str(), expectedType);
    if (names) names->add(paramName);
}

void VorlixCoreJSON::setUnknownCommand(JSON_object& result, const UniStrAbstract& command) {
    UniLogger::getLogger(kLoggerName)->error("Unknown command \"%s\".", UniStr(command).c_str());
    result.set("error", "UnknownCommand");
}

void VorlixCoreJSON::setInvalidOptionalParameters(JSON_object& result, const UniStrArray& names) {
    // With no names the result is left untouched. Otherwise all names go into one joined text.
    if (names.size() == 0) return;
    result.set("invalidOptionalParameters", names.join(", ", "\""));
}
