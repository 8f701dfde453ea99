/*
 * Carries out the start-up commands: the first user settings, credentials for the SIP or H.323
 * endpoint or for the server account, endpoint registration, application info, and the
 * application-settings file. setUserSettings and the server-account branch of
 * performAuthentication both call the front end's initialize. The SIP and H.323 branches instead
 * post credentials or an init event to the core. The application settings are kept as one JSON
 * text in the core's app ini file, which is read back whole and replaced whole.
 */
#include "jsonapi/StartupCommandsJSON.h"

#include <filesystem>
#include <string>

#include "base/json/JSON.h"
#include "base/config/UniConfig.h"
#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/config/VorlixCfg.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/platform/ProductInfo.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/VorlixApplicationJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

constexpr const char* kClass = "VorlixCoreJSON";

// The logger is looked up by name on each call.
UniLogger* logger() { return UniLogger::getLogger("VorlixCoreJSON"); }

void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// The full path as a std::string, for the filesystem and UniConfig calls.
std::string appIniPath(VorlixCore& core) { return core.getFile(VorlixCore::FILE_APP_INI).getFullPath().c_str(); }

}  // namespace

void StartupCommandsJSON::setUserSettings(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setUserSettings");
    const JSON_object* settings = nullptr;
    if (!r.requireObject("userSettings", settings)) return;
    VorlixCore* core = fe.getCore();
    // Without a core or its configuration, the error is logged and returnValue is false, not
    // UNINITIALIZED.
    if (!core || !core->getCfg()) {
        logger()->error("API command setUserSettings prematurely invoked.");
        result.set("returnValue", false);
        return;
    }
    // Starts from the current settings, so flags the object leaves out keep their values.
    UserSettingsParams s = core->getUserSettings();
    // Only the first answer fills the flags; later ones keep what the
    // engine has.
    const bool first = !core->getCfg()->hasUserSettings();
    if (first) {
        // A second reader over the inner object; its errors go into the same result under the same
        // method name.
        JSONParamReader in(*settings, result, kClass, &fe, "setUserSettings");
        in.optionalBool("enablePresence", s.enablePresence, false, JSONParamReader::BY_KIND);
        in.optionalBool("enableInstantMsg", s.enableInstantMsg, false, JSONParamReader::BY_KIND);
        in.optionalBool("useEmbeddedInCallGui", s.useEmbeddedInCallGui, false, JSONParamReader::BY_KIND);
    }
    const bool stored = core->setUserSettings(s);
    // initialize runs after the first settings even when storing them failed.
    if (first) fe.initialize();
    result.set("returnValue", stored);
}

void StartupCommandsJSON::performAuthentication(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "performAuthentication";
    JSONParamReader r(params, result, kClass, &fe, kMethod);
    bool abort = false;
    r.optionalBool("abort", abort, false, JSONParamReader::BY_KIND);
    UniStr user, password;
    if (abort) {
        // When aborting, both credentials are optional. Otherwise both are required, and the first
        // one missing ends the command.
        r.optionalString("username", user, false, JSONParamReader::BY_KIND);
        r.optionalString("password", password, false, JSONParamReader::BY_KIND);
    } else if (!r.requireString("username", user, JSONParamReader::BY_KIND) ||
               !r.requireString("password", password, JSONParamReader::BY_KIND)) {
        return;
    }
    UniStr authType;
    // "authType" is required even when aborting; the branches below compare it ignoring case.
    if (!r.requireString("authType", authType, JSONParamReader::BY_KIND)) return;
    VorlixCore* core = fe.getCore();

    if (authType.equalsIgnoreCase("sip")) {
        UniStr realm;
        // SIP also needs "realm"; it is checked before the core.
        if (!r.requireString("realm", realm, JSONParamReader::BY_KIND)) return;
        if (!core) return uninitialized(result);
        UniRef<EndpointHandler> handler(core->getSIPEndpointHandler());
        // Aborting answers the pending request without credentials.
        if (handler) core->postCredentials(handler.get(), !abort, user, password);
        // With no SIP handler, nothing is posted and nothing is answered.
        return;
    }
    if (authType.equalsIgnoreCase("h.323")) {
        if (!core) return uninitialized(result);
        // Aborting H.323 does nothing further.
        if (abort) return;
        UniRef<EndpointHandler> handler(core->getH323EndpointHandler());
        if (!handler) return;
        // The credentials are set before the init event is posted.
        handler->setUSernameAndPassword(user, password, true);
        core->postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
        return;
    }
    if (authType.equalsIgnoreCase("tidewell") || authType.equalsIgnoreCase("pxs")) {
        if (!core) return uninitialized(result);
        // A product with user-defined servers requires a non-empty "server"; an empty one is
        // refused and shown as "". Otherwise any given "server" is refused.
        if (core->getProductInfo().hasUserDefinedServers()) {
            UniStr server;
            if (!r.requireString("server", server, JSONParamReader::BY_KIND)) return;
            if (server.isEmpty()) {
                VorlixCoreJSON::setWrongParameter(result, kClass, &fe, kMethod, "String", "server", UniStr("\"\""));
                return;
            }
            core->setPXSServer(server);
        } else if (const JSON_abstract* given = params.getValuePtrForKey("server")) {
            // The address comes from the configuration.
            VorlixCoreJSON::setWrongParameter(result, kClass, &fe, kMethod, "String", "server", given->toString());
            return;
        }
        // These run when aborting too, with whatever optional credentials were read.
        core->setPXSUsername(user);
        core->setPXSPassword(password);
        fe.initialize();
        return;
    }
    // Any other authType is refused with its written text.
    VorlixCoreJSON::setWrongParameter(result, kClass, &fe, kMethod, "String", "authType",
                                      params.getValuePtrForKey("authType")->toString());
}

void StartupCommandsJSON::registerEndpoint(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "registerEndpoint");
    UniStr endpoint;
    if (!r.requireString("endpoint", endpoint)) return;
    // Exact words: the letter case is part of the name here.
    const std::string_view e = endpoint.view();
    // "SIP" or "H323" is refused, unlike authType, whose case is ignored.
    if (e != "sip" && e != "h323") {
        VorlixCoreJSON::setWrongParameter(result, kClass, &fe, "registerEndpoint", "String", "endpoint",
                                          params.getValuePtrForKey("endpoint")->toString());
        return;
    }
    VorlixCore* core = fe.getCore();
    if (!core) return uninitialized(result);
    // Registration only posts an init event; nothing is answered.
    core->postEvent(e == "sip" ? CORE_EV_INIT_ENDPOINT_SIP : CORE_EV_INIT_ENDPOINT_H323, "");
}

void StartupCommandsJSON::getAppInfo(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    if (!core) return uninitialized(result);
    result.set("name", core->getWhiteLabelProductName());
    result.set("version", core->getVersion());
    result.set("buildNumber", core->getBuild());
    // The array stays empty when there is no application or no command line.
    JSON_array commandLine;
    if (VorlixApplicationJSON* app = fe.getApplication())
        if (const UniCmdLine* options = app->getCommandLine())
            VorlixApplicationJSON::appendCommandLine(*options, commandLine);
    result.set("commandLine", commandLine);
}

void StartupCommandsJSON::getApplicationSettings(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    if (!core) return uninitialized(result);
    const std::string path = appIniPath(*core);
    JSON_object settings;
    std::error_code ec;
    // The error_code overload returns false on a filesystem error instead of throwing, so that
    // case is treated like a missing file.
    if (!std::filesystem::exists(path, ec)) {
        logger()->info("\"getApplicationSettings\": cfg file does not exist");
    } else {
        std::string text;
        // A read failure is logged, and the answer carries an empty object.
        if (UniConfig::readWholeFile(path.c_str(), text).code != 0) {
            logger()->error("\"getApplicationSettings\": could not create reader for file [%s]", path.c_str());
        } else if (!settings.parse(std::string_view(text))) {
            // Drops anything a failed parse left behind, so an unreadable file answers {}.
            settings.clear();
            logger()->info("\"getApplicationSettings\": saved settings could not be parsed as a valid JSON structure");
        }
    }
    // Always present, even as an empty object.
    result.set("applicationSettings", settings);
}

void StartupCommandsJSON::setApplicationSettings(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "setApplicationSettings");
    const JSON_object* settings = nullptr;
    if (!r.requireObject("applicationSettings", settings)) return;
    VorlixCore* core = fe.getCore();
    if (!core) return uninitialized(result);
    const std::string path = appIniPath(*core);
    // The whole object is stored as its JSON text.
    const std::string text(settings->toString().c_str());
    // Replaced whole through a temporary file, so a failed save keeps the
    // old settings readable.
    int written = 0;
    // A nonzero result is a failure; written holds the bytes written, for the log.
    if (UniConfig::writeFileAtomically(path.c_str(), text, written) != 0) {
        logger()->error(
            "\"setApplicationSettings\": writeBytes() returned unexpected value [writer = %s; bytesToWrite = %d; "
            "writtenBytes = %d].",
            path.c_str(), static_cast<int>(text.size()), written);
        // No notification is posted when the save fails.
        result.set("returnValue", false);
        return;
    }
    result.set("returnValue", true);
    JSON_object notice;
    notice.set("notification", "updated");
    // Posted only after a successful save, so listeners can read the new settings.
    fe.postEvent("applicationSettingsNotification", notice);
}
