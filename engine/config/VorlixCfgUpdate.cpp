// The software update check and the update download's control.
#include <cstdlib>
#include <string>
#include <utility>

#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniRedact.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixUpdate.h"
#include "net/http/HttpAction.h"
#include "net/http/HttpActionResult.h"

namespace {

// Ten seconds, used for both timeout arguments of execute().
constexpr int kUpdateTimeoutMs = 10000;

// An exact, case-sensitive comparison: any scheme other than the literal "https" counts as
// insecure.
bool isHttps(const Url& url) { return std::string(url.getScheme()) == "https"; }

// The address without its query, for the log.
UniStr withoutQuery(const UniStr& address) {
    // Cuts at the first '?', so no query parameters reach the log; an address without '?' is
    // logged whole.
    const int q = address.indexOf('?');
    return q < 0 ? address : address.substring(0, q);
}

}  // namespace

// Returns 0 when nothing is offered, otherwise a forced or conditional result code. When not
// provisioned, it first fetches the update information from URL_Upgrade and stores it in m_update.
// The decision itself is always made from getUpdateInfo().
uint64_t VorlixCfg::checkForUpdate() {
    m_logger->info("Checking for update");
    // Works on a copy of the parameters, so no lock is held during the network request.
    const VorlixCfgParams params = getParams();
    if (!isProvisioned()) {
        const Url base(params.URL_Upgrade);
        if (!isHttps(base)) {
            m_logger->warn("Update information address is not https: no update is offered");
            return 0;
        }
        UrlList list;
        list.add(base);
        HttpAction action(list);
        // The server receives the product id, the running version with its build
        // ("<version>-b<build>") and the platform word.
        action.addParameter("lid", m_product.productId().c_str(), true);
        const std::string v = std::string(VorlixCore::kVersion) + "-b" + VorlixCore::kBuild;
        action.addParameter("v", v.c_str(), true);
        action.addParameter("platform", getPlatformWord().c_str(), true);
        action.setTlsPeer("", m_product.pxsCAFile().c_str());
        m_logger->info("Connecting to %s", withoutQuery(params.URL_Upgrade).c_str());
        HttpActionResult* result = action.execute(kUpdateTimeoutMs, kUpdateTimeoutMs);
        if (result && m_logger->isDebugEnabled()) {
            m_logger->debug("Update httpActionResult:");
            logAnswer(m_logger, "", *result);
        }
        // A document carries no "res"; the client marks a failed request "ERR".
        if (result == nullptr || result->getValue("res") == "ERR") {
            m_logger->error("Failed to get valid server autoupdate data from %s",
                            withoutQuery(params.URL_Upgrade).c_str());
            return 0;
        }
        m_logger->info("Connected to update info url");
        // For a missing key, both versions default to "0", and the build and file address default
        // to empty.
        auto value = [&](const char* key, const char* def) {
            return result->hasKey(key) ? result->getValue(key) : UniStr(def);
        };
        // The lock covers only these four writes to m_update.
        UniLockGuard<UniMutex> g(m_lock);
        m_update.latestVersion = value("latestAvailableVersion", "0");
        m_update.latestBuild = value("latestAvailableBuild", "");
        m_update.minimumVersion = value("minimumRequiredVersion", "0");
        m_update.fileUrl = Url(value("updateFileUrl", ""));
    }
    // This is checked after the fetch, so m_update is refreshed even when upgrades are disabled.
    if (!params.enableUpgrades) {
        m_logger->info("Autoupdate not enabled");
        return 0;
    }
    const UpdateInfo info = getUpdateInfo();
    const UniStr running(VorlixCore::kVersion);
    m_logger->info("Current app version = %s", running.c_str());
    m_logger->info("Minimum required version = %s", info.minimumVersion.c_str());
    if (!info.latestBuild.isEmpty())
        m_logger->info("Latest available version = %s build %s", info.latestVersion.c_str(), info.latestBuild.c_str());
    else
        m_logger->info("Latest available version = %s", info.latestVersion.c_str());
    // An update that could only come over plain HTTP is never offered.
    const bool fileUsable = isHttps(info.fileUrl);
    // The forced path also requires an https file address; otherwise it returns 0 without trying
    // the conditional path.
    if (!info.minimumVersion.isEmpty() && isVersionLower(info.minimumVersion, running)) {
        if (!fileUsable) {
            m_logger->warn("Update file address is not https: no update is offered");
            return 0;
        }
        m_logger->info("Forced update needed");
        return CORE_RESULT_ERR_UPDATE_FORCED;
    }
    if (info.latestVersion.isEmpty()) return 0;
    if (!isVersionLower(info.latestVersion, running)) {
        // For equal version strings, the builds are compared as numbers: build 12 running against
        // latest 15 offers an update. Non-numeric builds read as 0.
        const bool newerBuild = !info.latestBuild.isEmpty() && info.latestVersion == running &&
                                std::strtol(VorlixCore::kBuild, nullptr, 10) <
                                    std::strtol(info.latestBuild.c_str(), nullptr, 10);
        if (!newerBuild) return 0;
    }
    m_logger->info("Conditional update available");
    // Only the version string is compared, so a skipped version stays skipped even when a newer
    // build of it appears.
    if (info.latestVersion == getVersionToSkip()) {
        m_logger->info("Update skipped [user preferences]");
        return 0;
    }
    if (!fileUsable) {
        m_logger->warn("Update file address is not https: no update is offered");
        return 0;
    }
    return CORE_RESULT_ERR_UPDATE_CONDITIONAL;
}

// Swaps in the new download under m_updateLock, then stops, joins and releases the previous one
// outside that lock, so stopUpdate is not blocked during the join. The new download starts only
// after the old one has ended, and the result of start() is returned.
bool VorlixCfg::performUpdate() {
    const UpdateInfo info = getUpdateInfo();
    auto* update = new VorlixUpdate(m_core, this, info.fileUrl);
    VorlixUpdate* previous;
    {
        std::lock_guard<std::mutex> g(m_updateLock);
        previous = std::exchange(m_updateDownload, update);
    }
    if (previous) {
        previous->stop();
        previous->join();
        previous->release();
    }
    return update->start();
}

// Only asks the download to stop and returns 1. The object stays in m_updateDownload until
// performUpdate replaces it.
int VorlixCfg::stopUpdate() {
    std::lock_guard<std::mutex> g(m_updateLock);
    if (m_updateDownload == nullptr) return 0;
    m_updateDownload->stop();
    return 1;
}

// Reads the file again on each call. On an open error it returns an empty string, and since
// checkForUpdate only compares against a non-empty latest version, nothing is then skipped.
UniStr VorlixCfg::getVersionToSkip() const {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    if (file.getLastError() != 0) return UniStr();
    return file.getString(m_section, "versionToSkip", "");
}

// Writes and saves at once. If the file cannot be opened, nothing is stored and no error is
// reported.
void VorlixCfg::setVersionToSkip(const UniStr& version) {
    UniConfigSections file(false, m_filePath.c_str(), m_logger, true, UniConfig::BOOL_DIGITS);
    if (file.getLastError() != 0) return;
    file.setString(m_section, "versionToSkip", version.c_str());
    file.save();
}
