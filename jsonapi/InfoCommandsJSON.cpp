/*
 * Answers the information and update commands from the core and its settings object. The
 * proxy-table queries go through answer, which writes the error "UNINITIALIZED" when the proxy has
 * no core and otherwise writes the getter's value as "returnValue". The two setters read their
 * parameter with JSONParamReader before they look for the core, so a bad parameter is reported
 * even when no core exists. The update commands take the front end instead of the proxy and may
 * resume its start-up pass.
 */
#include "jsonapi/InfoCommandsJSON.h"

#include "base/json/JSON.h"
#include "base/containers/UniStrArray.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "jsonapi/JSONParamReader.h"
#include "jsonapi/ParamTextChecks.h"
#include "jsonapi/JSONProxy_VorlixCore.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace InfoCommandsJSON {

namespace {

constexpr const char* kClass = "VorlixCoreJSON";
constexpr const char* kProxyClass = "VorlixCore";

// This is the only error written in this file when the core or its settings object is missing; the
// reader writes the parameter errors.
void uninitialized(JSON_object& result) { result.set("error", "UNINITIALIZED"); }

// A query of the core: its value as "returnValue", or the missing core.
template <typename Get>
void answer(JSONProxy_VorlixCore& proxy, JSON_object& result, Get get) {
    VorlixCore* core = proxy.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    result.set("returnValue", get(*core));
}

// Wraps the core's list of texts so the answer is an array even when the list is empty.
JSON_array toArray(const UniStrArray& texts) {
    JSON_array a;
    a.append(texts);
    return a;
}

}  // namespace

void getNumLines(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getNumLines(); });
}

void getPasswordRecoveryURL(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) {
        VorlixCfg* cfg = c.getCfg();
        // A core without settings answers an empty text as the value, not the UNINITIALIZED error.
        return cfg ? cfg->getPasswordRecoveryURL() : UniStr();
    });
}

void setVersionToSkip(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result) {
    static constexpr const char* kMethod = "setVersionToSkip";
    JSONParamReader r(params, result, kProxyClass, &proxy, kMethod);
    UniStr version;
    // On failure the reader has already written MissingParameter or WrongParameter, so returning
    // is all that is left.
    if (!r.requireString("versionToSkip", version)) return;
    // A line break would add lines of its own to the settings file.
    if (ParamTextChecks::hasControlCharacter(version.view())) {
        ParamTextChecks::refuseString(result, kProxyClass, &proxy, kMethod, "versionToSkip", params);
        return;
    }
    VorlixCore* core = proxy.getCore();
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    // Checked only after the parameter passed, so a valid version with no settings gives
    // UNINITIALIZED and nothing is stored.
    if (!cfg) {
        uninitialized(result);
        return;
    }
    cfg->setVersionToSkip(version);
}

void getUpdateVersion(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getLatestVersion(); });
}

void getListOfLocalIp(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return toArray(c.getLocalIPAddresses()); });
}

void getListOfMACAddresses(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return toArray(c.getMACAddresses()); });
}

void setCurrentBestVideoCaptureSize(JSONProxy_VorlixCore& proxy, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kProxyClass, &proxy, "setCurrentBestVideoCaptureSize");
    int line = 0;
    // A missing or non-number "LineNum" ends the command before the core is touched.
    if (!r.requireInt("LineNum", line)) return;
    VorlixCore* core = proxy.getCore();
    if (!core) {
        uninitialized(result);
        return;
    }
    core->applyLineOutputSize(line);
}

void getOperatingSystemPlatform(JSONProxy_VorlixCore&, const JSON_object&, JSON_object& result) {
    result.set("returnValue", "UNKNOWN");
}

void getOperatingSystemVersion(JSONProxy_VorlixCore&, const JSON_object&, JSON_object& result) {
    // Needs no core, because the description comes from a static call.
    result.set("returnValue", VorlixCore::getOSDescription());
}

void getMinSupportedOS(JSONProxy_VorlixCore&, const JSON_object&, JSON_object& result) {
    result.set("returnValue", "");
}

void getWhiteLabelProductCompany(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getWhiteLabelCompanyName(); });
}

void getWhiteLabelSkinProductName(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getWhiteLabelSkinProductName(); });
}

void getWhiteLabelSkinName(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getWhiteLabelSkinName(); });
}

void getWhiteLabelProductName(JSONProxy_VorlixCore& proxy, const JSON_object&, JSON_object& result) {
    answer(proxy, result, [](VorlixCore& c) { return c.getWhiteLabelProductName(); });
}

// The core comes from the front end, not a proxy, and the settings object's answer is passed
// through unchanged.
void performUpdate(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    if (!cfg) {
        uninitialized(result);
        return;
    }
    result.set("returnValue", cfg->performUpdate());
}

void stopUpdate(VorlixCoreJSON& fe, const JSON_object&, JSON_object& result) {
    VorlixCore* core = fe.getCore();
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    if (!cfg) {
        uninitialized(result);
        return;
    }
    // Any nonzero answer counts as stopped; the bool is written after the possible initialize.
    const bool stopped = cfg->stopUpdate() != 0;
    if (stopped && fe.getState() == WAITING_CONDITIONAL_UPDATE_CONFIRM) fe.initialize();
    result.set("returnValue", stopped);
}

void skipUpdate(VorlixCoreJSON& fe, const JSON_object& params, JSON_object& result) {
    JSONParamReader r(params, result, kClass, &fe, "skipUpdate");
    UniStr version;
    // Read by kind and not reported: a "version" that is not a String counts as absent, so it is
    // neither logged nor named in the result.
    const bool given = r.optionalString("version", version, false, JSONParamReader::BY_KIND);
    VorlixCore* core = fe.getCore();
    VorlixCfg* cfg = core ? core->getCfg() : nullptr;
    // A version that would break its settings line is not stored.
    if (given && cfg && !ParamTextChecks::hasControlCharacter(version.view())) cfg->setVersionToSkip(version);
    // Runs even when nothing was stored or settings are missing; this handler writes nothing into
    // result.
    fe.initialize();
}

}  // namespace InfoCommandsJSON
