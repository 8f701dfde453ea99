/*
 * Answers the start-up pass's questions from a VorlixCore pointer that may be null. Without a
 * core, each query returns false or an empty text, runInit reports
 * CORE_RESULT_CORE_NOT_INITIALIZED, and startEndpoints does nothing.
 */
#include "base/system/CPUInfo.h"
#include "jsonapi/StartupCoreJSON.h"

#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"

uint64_t StartupCoreJSON::runInit() { return m_core ? m_core->init() : CORE_RESULT_CORE_NOT_INITIALIZED; }

bool StartupCoreJSON::isPxsMode() const { return m_core && m_core->getProductInfo().isPxsMode(); }

bool StartupCoreJSON::isTidewellServer() const {
    // The server kind defaults to "pxs" when the product info has no pxsServerKind entry, so only
    // an explicit "tidewell" in any letter case gives true.
    return m_core && m_core->getProductInfo().getValue("pxsServerKind", "pxs").equalsIgnoreCase("tidewell");
}

bool StartupCoreJSON::isServerRequired() const {
    return m_core && m_core->getProductInfo().hasUserDefinedServers();
}

UniStr StartupCoreJSON::getPasswordRecoveryUrl() const {
    return m_core ? m_core->getProductInfo().getValue("passwordRecoveryURL", "") : UniStr();
}

UniStr StartupCoreJSON::getLatestVersion() const {
    VorlixCfg* cfg = m_core ? m_core->getCfg() : nullptr;
    return cfg ? cfg->getUpdateInfo().latestVersion : UniStr();
}

UniStr StartupCoreJSON::getMinRequiredVersion() const {
    VorlixCfg* cfg = m_core ? m_core->getCfg() : nullptr;
    return cfg ? cfg->getUpdateInfo().minimumVersion : UniStr();
}

UniStr StartupCoreJSON::getWhatsNewUrl() const { return m_core ? m_core->getCfgParams().URL_WhatsNew : UniStr(); }

UniStr StartupCoreJSON::getDeviceModel() const {
    return m_core ? getMachineModel() : UniStr();
}

void StartupCoreJSON::startEndpoints() {
    if (!m_core) return;
    // Both endpoint kinds are requested as posted events with empty payloads, so this returns
    // before either handler exists.
    m_core->postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
    m_core->postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
}
