// The core's side of the operator services: the provisioning exchange, the
// video-mail poller and the update download's reports.
#include "base/logging/UniLogger.h"
#include "engine/pxs/PXSApiVersion.h"
#include "engine/calls/VAMHandler.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"

uint64_t VorlixCore::performPXSProvisioning(bool useRedirectServer) {
    if (!m_cfg) return CORE_RESULT_ERR_PROV_SERVER_NOT_CONFIGURED;
    // What the application signed in with goes to the server.
    const UniStr user = getPXSUsername();
    if (!user.isEmpty()) {
        m_cfg->setPXSCredentials(user, getPXSPassword());
        m_cfg->setForcedServerAddress(getPXSForcedServerAddress());
    }
    // The server the user typed with the sign-in is the list asked.
    const UniStr server = getPXSServer();
    if (!server.isEmpty() && m_product.hasUserDefinedServers() && server != m_cfg->getLastUser())
        m_cfg->setLastUser(server);
    return m_cfg->performPXSProvisioning(useRedirectServer);
}

void VorlixCore::runOperatorChecks(uint64_t& r) {
    r |= m_cfg->checkForUpdate();
    if (m_cfg->getParams().enableVAM && m_vamHandler.load() == nullptr) m_vamHandler = new VAMHandler(this);
}

void VorlixCore::stopOperatorServices() {
    delete m_vamHandler.exchange(nullptr);
}

void VorlixCore::onVAMUnreadCount(uint32_t count) {
    if (m_stopping) return;
    // The application sends no notification for it; the count is kept for
    // who asks.
    m_vamUnread = count;
}

int VorlixCore::getClientApiVersion() const { return maxApiVersion(getCfgParams().clientApiVersions); }

void VorlixCore::notifyUpdateProgress(int64_t downloadedOrStatus, int64_t total) {
    if (!m_stopping && m_application) m_application->onUpdateProgress(downloadedOrStatus, total);
}

void VorlixCore::notifyUpdateReady(const UniStr& path) {
    if (!m_stopping && m_application) m_application->onUpdateReady(path);
}
