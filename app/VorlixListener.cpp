/*
 * Bridges the application and the engine SDK. Commands are wrapped in numbered JSON envelopes and
 * either sent at once or held until the engine reports registration. Responses are matched to the
 * seqN that was sent, and their completions run on the main loop. Events fan out to receivers
 * registered per event name. A login calls setCallingNumber and then performLoginCommand, whose
 * own endpointNotification receiver moves m_loginState from 1 to 2 and replays the held commands.
 * The SDK reaches the bridge only through SdkListener, which the destructor detaches before
 * unregistering, and every posted task checks the m_life token first.
 */
#include "app/VorlixListener.h"

#include <cstdlib>

#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "ios/sdk/VorlixCoreSDK.h"
#include "ios/sdk/VorlixLog.h"
#include "ios/sdk/VorlixSDK.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/UserDefaults.h"

namespace {

const char* const kEndpointNotification = "endpointNotification";

// Set only by instance(). The constructor aborts when it is already set, so any bridge built after
// the shared one stops the process.
std::atomic<VorlixListener*> g_instance{nullptr};

// Used for log text only: the redacted copy of a command, response or event.
std::string redacted(const std::string& json) {
    return std::string(UniRedact::redactJson(json).view());
}

// The traffic lines are built (and redacted) only when someone reads them.
bool trafficLogged() { return UniLogger::getLogger("Application")->isInfoEnabled(); }

}  // namespace

// Held by the SDK object; forwards to the bridge until the bridge goes.
class VorlixListener::SdkListener : public VorlixCoreSDKListener {
public:
    explicit SdkListener(VorlixListener* owner) : m_owner(owner) {}
    // m_owner is read and cleared under the same mutex, so once detach() returns no delivery is
    // still running inside the bridge and none can start.
    void detach() {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }
    void onEvent(const std::string& eventName, const std::string& json) override {
        std::lock_guard lock(m_mutex);
        if (m_owner) m_owner->onEvent(eventName, json);
    }
    void onResponse(const std::string& commandName, const std::string& json) override {
        std::lock_guard lock(m_mutex);
        if (m_owner) m_owner->onResponse(commandName, json);
    }

private:
    std::mutex m_mutex;
    VorlixListener* m_owner;
};

// Replays a held command through performCommand, so it meets the gate again; if the login is still
// not at state 2 it is held once more.
void VorlixListenerCommand::performOnListener(VorlixListener& listener) const {
    listener.performCommand(command, params, completionBlock);
}

void VorlixListenerCommand::notifyOfResult(const AppValue& result) const {
    if (completionBlock) completionBlock(result);
}

// The abort check reads the shared pointer, not this object. The first bridge, shared or not,
// passes; only one built while the shared one exists is refused.
VorlixListener::VorlixListener(VorlixCoreSDK* sdk)
    : m_coreSDK(sdk), m_sdkListener(std::make_shared<SdkListener>(this)) {
    if (g_instance.load()) {
        VorlixLog::fatalMsg("instance == nil");
        std::abort();
    }
}

VorlixListener& VorlixListener::instance() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // Created once under a function-local mutex and never deleted, so the returned reference stays
    // valid for the whole process.
    if (!g_instance.load()) g_instance = new VorlixListener();
    return *g_instance.load();
}

// Detaching comes first, so a delivery racing the unregistration finds no owner. The m_life token
// then expires with the object, and tasks already posted see that and return.
VorlixListener::~VorlixListener() {
    m_sdkListener->detach();
    if (m_coreSDK) m_coreSDK->unregisterListener(m_sdkListener);
}

bool VorlixListener::isPreRegistrationCommand(const std::string& name) {
    static const std::set<std::string> kSet = {"setUserSettings", "getAppInfo", "performAuthentication"};
    return kSet.count(name) != 0;
}

// Percent-encodes each listed character byte by byte. For example "+1 555" becomes "%2B1%20555",
// while digits, letters and "%" pass unchanged.
std::string VorlixListener::encodeUserName(const std::string& number) {
    static const std::map<char, const char*> kCodes = {
        {'$', "%24"}, {'&', "%26"}, {'+', "%2B"}, {',', "%2C"}, {'/', "%2F"}, {':', "%3A"}, {';', "%3B"},
        {'=', "%3D"}, {'?', "%3F"}, {'@', "%40"}, {' ', "%20"}, {'"', "%22"}, {'<', "%3C"}, {'>', "%3E"},
        {'#', "%23"}, {'{', "%7B"}, {'}', "%7D"}, {'|', "%7C"}, {'\\', "%5C"}, {'^', "%5E"}, {'~', "%7E"},
        {'[', "%5B"}, {']', "%5D"}, {'`', "%60"}};
    // No code contains a listed character, so one pass equals the
    // replacements one after another; "%" itself stays.
    std::string out;
    for (char c : number) {
        auto it = kCodes.find(c);
        if (it != kCodes.end()) out += it->second;
        else out += c;
    }
    return out;
}

void VorlixListener::createCore() {
    // An SDK object given to the constructor is kept. Otherwise the shared one is taken, and the
    // SDK is initialised first when it has none.
    if (m_coreSDK) return;
    VorlixCoreSDK* sdk = VorlixSDK::getVorlixCoreSDK();
    if (!sdk) {
        VorlixSDK::initSDK();
        sdk = VorlixSDK::getVorlixCoreSDK();
    }
    m_coreSDK = sdk;
}

void VorlixListener::startCore() {
    createCore();
    if (!m_coreSDK) return;
    // The id the SDK assigns goes into the appID of every envelope; until this runs it is -1.
    m_appID = m_coreSDK->registerListener(m_sdkListener);
    m_coreSDK->start();
}

void VorlixListener::stopCore() {
    std::lock_guard lock(m_commandsMutex);
    // While completions are waiting, the stop is only recorded. State 4 makes performLoginCommand
    // refuse, and each answered response's task calls stopCore again until none wait.
    if (!m_commandDelegates.empty()) {
        // Tried again after each response; a registration report in
        // between does not cancel it.
        m_loginState = 4;
        m_stopRequested = true;
        return;
    }
    m_stopRequested = false;
    // Clearing the held commands drops them and their completions without running them. Clearing
    // m_unanswered means any late response runs nothing.
    removeEventListener(this, kEndpointNotification);
    m_commandStack.clear();
    m_unanswered.clear();
    m_loginState = 0;
    // Held across the stop: a response reaching the main loop meanwhile
    // waits for the core to have quit.
    if (m_coreSDK) m_coreSDK->stop();
}

void VorlixListener::setCallingNumber(const std::string& number, const std::string& password) {
    std::lock_guard lock(m_commandsMutex);
    m_callingNumber = number;
    m_password = password;
}

void VorlixListener::performLoginCommand() {
    std::string number, password;
    {
        std::lock_guard lock(m_commandsMutex);
        number = m_callingNumber;
        password = m_password;
    }
    // Both values are needed. Since the password is cleared below, a second login needs
    // setCallingNumber again.
    if (number.empty() || password.empty()) {
        VorlixLog::errorMsg("performLoginCommand: no calling number or password");
        return;
    }
    // Only runs from state 0; a login already sent, registered, unregistering or waiting to stop
    // is left as it is.
    if (m_loginState != 0) return;
    // The receiver is added before the command goes out, so a registration event delivered right
    // after it finds a receiver. Adding it again on a later login is skipped as a duplicate.
    addEventListener(this, "performAuthenticationEvent:",
                     [this](const AppValue& details) { performAuthenticationEvent(details); },
                     kEndpointNotification);
    AppValue params = AppValue::object();
    params.set("username", encodeUserName(number));
    params.set("password", password);
    params.set("authType", "pxs");
    performCommand("performAuthentication", params);
    // Set after sending. performAuthentication passes the gate in every state, so it is never
    // held.
    m_loginState = 1;
    // The password is not kept once it has gone out.
    std::lock_guard lock(m_commandsMutex);
    m_password.clear();
}

void VorlixListener::performCommand(const std::string& name, const AppValue& params, VorlixCompletion completion) {
    std::lock_guard lock(m_commandsMutex);
    // Example: "setCoreSettings" sent before registration (state 1) is held, while "getAppInfo"
    // goes out in any state.
    if (m_loginState != 2 && !isPreRegistrationCommand(name)) {
        m_commandStack.push_back(VorlixListenerCommand{name, params, std::move(completion)});
        return;
    }
    AppValue envelope = AppValue::object();
    envelope.set("appID", static_cast<int64_t>(m_appID.load()));
    // seqN is read under the lock and advanced only in processCommand after sending, so the first
    // command carries 0 and the next 1.
    envelope.set("seqN", static_cast<int64_t>(m_seqN));
    envelope.set("command", name);
    // A params value that is not an object goes out as an empty object.
    envelope.set("params", params.isObject() ? params : AppValue::object());
    processCommand(envelope, std::move(completion));
}

void VorlixListener::processCommand(const AppValue& envelope, VorlixCompletion completion) {
    std::lock_guard lock(m_commandsMutex);
    const std::string& name = envelope["command"].asString();
    std::optional<std::string> json = JSONString(envelope);
    // An envelope that cannot be written is dropped: no completion is kept, nothing waits for it
    // and seqN does not advance.
    if (!json) return;
    if (trafficLogged()) VorlixLog::infoMsg("sending command: " + name + " jsonString: " + redacted(*json));
    // Completions are kept by command name, in an entry with only the completion set; the response
    // later takes the one stored under its name.
    if (completion) m_commandDelegates[name] = VorlixListenerCommand{"", AppValue(), std::move(completion)};
    m_unanswered.insert(envelope["seqN"].asInteger());
    // The seqN is recorded before sending, so even a response delivered at once finds it in
    // m_unanswered.
    if (m_coreSDK) m_coreSDK->processCommand(*json);
    ++m_seqN;
}

void VorlixListener::onResponse(const std::string& commandName, const std::string& json) {
    if (trafficLogged()) VorlixLog::infoMsg("received commandID: " + commandName + ", jsonString: " + redacted(json));
    std::optional<AppValue> parsed = JSONObject(json);
    // Text that does not parse still reaches the main loop, with a null result and seqN -1.
    AppValue result = parsed ? (*parsed)["result"] : AppValue();
    // A response without a seqN can answer nothing this bridge sent.
    int64_t seqN = parsed && (*parsed)["seqN"].isNumber() ? (*parsed)["seqN"].asInteger() : -1;
    notifyDelegateOfResponse(commandName, seqN, result);
}

void VorlixListener::notifyDelegateOfResponse(const std::string& commandName, int64_t seqN, const AppValue& result) {
    std::weak_ptr<int> life = m_life;
    // The lookup and the completion both run on the main loop. The completion runs after the lock
    // is released, so it may issue commands or stop the core.
    MainLoop::main().async([this, life, commandName, seqN, result] {
        if (!life.lock()) return;
        VorlixListenerCommand waiting;
        {
            std::lock_guard lock(m_commandsMutex);
            // Each seqN is answered once. A repeat, or -1, is dropped here before any completion
            // is looked up.
            if (m_unanswered.erase(seqN) == 0) return;
            auto it = m_commandDelegates.find(commandName);
            if (it != m_commandDelegates.end()) {
                waiting = std::move(it->second);
                m_commandDelegates.erase(it);
            }
        }
        waiting.notifyOfResult(result);
        // A deferred stop is retried after every answered response; stopCore defers again while
        // other completions still wait.
        if (m_stopRequested) stopCore();
    });
}

void VorlixListener::onEvent(const std::string& eventName, const std::string& json) {
    if (trafficLogged()) VorlixLog::infoMsg("received eventID: " + eventName + ", jsonString: " + redacted(json));
    std::optional<AppValue> parsed = JSONObject(json);
    // Text that does not parse still notifies the receivers, with null details.
    notifyDelegateOfEvent(eventName, parsed ? (*parsed)["details"] : AppValue());
}

void VorlixListener::notifyDelegateOfEvent(const std::string& eventName, const AppValue& details) {
    // The events lock covers only the lookup and the posting. Each action runs later on the main
    // loop with a copy of the details, so it may add or remove receivers itself.
    std::lock_guard lock(m_eventsMutex);
    auto it = m_eventDelegates.find(eventName);
    if (it == m_eventDelegates.end()) return;
    for (const VorlixListenerDelegate& receiver : it->second) {
        VorlixEventAction action = receiver.action;
        MainLoop::main().async([action, details] { action(details); });
    }
}

void VorlixListener::addEventListener(const void* object, const std::string& selector, VorlixEventAction action,
                                      const std::string& event) {
    std::lock_guard lock(m_eventsMutex);
    auto& receivers = m_eventDelegates[event];
    VorlixListenerDelegate entry{object, selector, std::move(action)};
    // An entry with the same object and selector is kept only once; the newer action is dropped,
    // not swapped in.
    for (const auto& r : receivers)
        if (r.isEqualToVorlixListenerDelegate(entry)) return;
    receivers.push_back(std::move(entry));
}

void VorlixListener::removeEventListener(const void* object, const std::string& event) {
    std::lock_guard lock(m_eventsMutex);
    auto it = m_eventDelegates.find(event);
    if (it == m_eventDelegates.end()) return;
    // Removes every receiver of this object for the event, whatever its selector.
    std::erase_if(it->second, [object](const VorlixListenerDelegate& r) { return r.object == object; });
}

void VorlixListener::hitCommandStack() {
    std::weak_ptr<int> life = m_life;
    MainLoop::main().async([this, life] {
        if (!life.lock()) return;
        std::lock_guard lock(m_commandsMutex);
        // Taken out first: a command the gate holds again stays held.
        std::vector<VorlixListenerCommand> held;
        held.swap(m_commandStack);
        // Each replay goes through performCommand under the recursive lock, so the commands leave
        // in the order they were held.
        for (const VorlixListenerCommand& command : held) command.performOnListener(*this);
    });
}

void VorlixListener::updateCoreSettings() {
    // All four corners of the video composer background are set to black.
    AppValue black = AppValue::object();
    black.set("r", 0).set("g", 0).set("b", 0);
    AppValue core = AppValue::object();
    core.set("videoComposerBackgroundTopLeftColor", black);
    core.set("videoComposerBackgroundTopRightColor", black);
    core.set("videoComposerBackgroundBottomRightColor", black);
    core.set("videoComposerBackgroundBottomLeftColor", black);
    UserDefaults& defaults = UserDefaults::standard();
    // The mute default is sent only when the preference has been stored; otherwise the engine
    // keeps its own default.
    if (defaults.object("MIC_MUTED_PREFERENCE"))
        core.set("micDefaultMutedOnCall", defaults.boolForKey("MIC_MUTED_PREFERENCE"));
    AppValue params = AppValue::object();
    params.set("coreSettings", core);
    performCommand("setCoreSettings", params);
}

void VorlixListener::performAuthenticationEvent(const AppValue& details) {
    const std::string& type = details["type"].asString();
    if (type == "STATUS_REGISTERED") {
        // A registered report that carries a subtype changes nothing.
        if (details.has("subtype")) return;
        m_loginState = 2;
        // The replay is posted to the main loop, while updateCoreSettings below runs now with
        // state 2. So setCoreSettings goes out ahead of the held commands.
        hitCommandStack();
        updateCoreSettings();
    } else if (type == "STATUS_UNREGISTERING") {
        // State 3 holds back everything except the three pre-registration commands again.
        m_loginState = 3;
    }
}

int32_t VorlixListener::seqN() const {
    // Read under the commands lock, because processCommand writes it from other threads.
    std::lock_guard lock(m_commandsMutex);
    return m_seqN;
}

size_t VorlixListener::heldCommandCount() const {
    std::lock_guard lock(m_commandsMutex);
    return m_commandStack.size();
}
