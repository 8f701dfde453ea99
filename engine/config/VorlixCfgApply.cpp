// Run-time operations of the configuration store: applying new settings,
// choosing the local address, checking the stacks, user settings and the
// devices the media manager applied.
#include "base/logging/UniLogger.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/core/VorlixCoreResult.h"
#include "net/sockets/NetUtils.h"

namespace {

using Guard = UniLockGuard<UniMutex>;

// Compares the two strings' views, so equal text counts as equal whichever objects hold it.
bool same(const UniStr& a, const UniStr& b) { return a.view() == b.view(); }

// Bits of CfgApplyPlan::rateKinds, one per endpoint kind that gets new rates without a
// re-initialisation.
constexpr int kKindSIP = 1;
constexpr int kKindH323 = 2;
constexpr int kKindRTSP = 8;

}  // namespace

// Pure decision, with no lock and no effects. The candidate must already be normalised. Example
// with keepEndpoints: SIP switched off and the H.323 section changed gives sipReinit and
// h323Reinit, so the result is 1 + 2 = 3; if the rates also changed, the result is 11 instead.
CfgApplyPlan VorlixCfg::planParams(const VorlixCfgParams& cur, const VorlixCfgParams& cand, bool keepAudio,
                                   bool keepVideo, bool keepEndpoints) {
    CfgApplyPlan plan;
    // The CFG_CHANGED_* bits tested below all come from this one mask.
    const int32_t changes = cur.compare(cand);
    plan.changes = changes;

    // A fixed capture mode needs all four of width, height, format and frame time above zero.
    // Without one, a change of the largest size means a capture format must be picked again.
    const bool cameraReselect =
        !(cand.cameraCaptureWidth > 0 && cand.cameraCaptureHeight > 0 && cand.cameraCaptureFormat > 0 &&
          cand.cameraCaptureNsPerFrame > 0) &&
        (cand.maxCaptureWidth() != cur.maxCaptureWidth() || cand.maxCaptureHeight() != cur.maxCaptureHeight());
    // A stack that is in use now and not in the candidate always needs its endpoint taken down.
    const bool sipOff = !cand.useSIP && cur.useSIP;
    const bool h323Off = !cand.useH323 && cur.useH323;
    const bool rtspOff = !cand.useRTSP && cur.useRTSP;
    bool sipNeeded = sipOff, h323Needed = h323Off, rtspNeeded = rtspOff;
    // A network change also touches every stack that the candidate both uses and enables.
    if (changes & CFG_CHANGED_NETWORK) {
        sipNeeded = (cand.useSIP && cand.enableSIP) || sipOff;
        h323Needed = (cand.useH323 && cand.enableH323) || h323Off;
        rtspNeeded = (cand.useRTSP && cand.enableRTSP) || rtspOff;
    }
    // The RTP range and DiffServ are compared as text. Any difference restarts all three endpoints
    // below.
    const bool portsChanged = !same(cand.rtpPortLow, cur.rtpPortLow) || !same(cand.rtpPortHigh, cur.rtpPortHigh) ||
                              !same(cand.diffserv, cur.diffserv);
    // Turning the tunnel on counts only when the transit settings changed and the candidate
    // enables it.
    const bool tunnelOn = (changes & CFG_CHANGED_TRANSIT) && cand.transit_enable;
    const bool h323Reinit =
        h323Needed || (cand.useH323 && (changes & CFG_CHANGED_H323) && cand.enableCfgH323) || tunnelOn;
    const bool sipReinit = sipNeeded || (cand.useSIP && (changes & CFG_CHANGED_SIP) && cand.enableCfgSIP);
    const bool rtspReinit = rtspNeeded || (cand.useRTSP && (changes & CFG_CHANGED_RTSP) && cand.enableCfgRTSP);
    // Either rate differing is enough. Rates are pushed to endpoints that are not re-initialised,
    // or cause refusal 11.
    const bool ratesChanged = cand.rateDL != cur.rateDL || cand.rateUL != cur.rateUL;

    // A refusal returns before any device, rate or event field is set, so the caller gets only
    // result and changes.
    if (keepEndpoints && (h323Reinit || sipReinit || rtspReinit || ratesChanged)) {
        plan.result = ratesChanged ? 11 : (tunnelOn || sipReinit ? 1 : 0) + (h323Reinit ? 2 : 0) + (rtspReinit ? 8 : 0);
        return plan;
    }

    // Audio and video are re-initialised only for their own change bits. Each keep flag suppresses
    // its device silently instead of refusing.
    plan.reinitAudio = (changes & CFG_CHANGED_AUDIO) && !keepAudio;
    plan.reinitVideo = (changes & CFG_CHANGED_VIDEO_DEVICE) && !keepVideo;
    // Camera reselection is considered only when video capture is not being re-initialised.
    plan.reselectCamera = !plan.reinitVideo && cameraReselect;

    // Events are collected in order here; setParams posts them in exactly this order.
    auto post = [&plan](int code) { plan.events.push_back(code); };
    // With keepEndpoints this block is skipped. Reaching it with that flag means no endpoint
    // re-initialisation and no rate change were planned.
    if (!keepEndpoints) {
        // All three endpoints go down, then all three come up. The early return also leaves out
        // the transit events further down.
        if (portsChanged) {
            for (int e : {CORE_EV_UNINIT_ENDPOINT_SIP, CORE_EV_UNINIT_ENDPOINT_H323, CORE_EV_UNINIT_ENDPOINT_RTSP,
                                  CORE_EV_INIT_ENDPOINT_SIP, CORE_EV_INIT_ENDPOINT_H323, CORE_EV_INIT_ENDPOINT_RTSP})
                post(e);
            return plan;
        }
        // SIP is taken down when it was switched off or the tunnel comes on, otherwise
        // re-initialised. Only a SIP endpoint left alone receives the new rates.
        if (sipReinit || tunnelOn)
            post(sipOff || tunnelOn ? CORE_EV_UNINIT_ENDPOINT_SIP : CORE_EV_INIT_ENDPOINT_SIP);
        else if (ratesChanged)
            plan.rateKinds |= kKindSIP;
        // Same rule for H.323, which is also taken down when the tunnel comes on.
        if (h323Reinit)
            post(tunnelOn || h323Off ? CORE_EV_UNINIT_ENDPOINT_H323 : CORE_EV_INIT_ENDPOINT_H323);
        else if (ratesChanged)
            plan.rateKinds |= kKindH323;
        if (rtspReinit)
            post(rtspOff ? CORE_EV_UNINIT_ENDPOINT_RTSP : CORE_EV_INIT_ENDPOINT_RTSP);
        else if (ratesChanged)
            plan.rateKinds |= kKindRTSP;
    }
    // These events are added even with keepEndpoints, because switching the tunnel off is never
    // refused above.
    if (changes & CFG_CHANGED_TRANSIT) {
        if (cand.transit_enable) {
            post(CORE_EV_INIT_PATHKEELCLIENT);
            post(CORE_EV_INIT_PATHKEELCLIENT);
        } else {
            for (int e : {CORE_EV_UNINIT_PATHKEELCLIENT, CORE_EV_INIT_ENDPOINT_SIP, CORE_EV_INIT_ENDPOINT_H323,
                                  CORE_EV_UNINIT_PATHKEELCLIENT})
                post(e);
        }
    }
    return plan;
}

// Plans and commits under the lock, then saves the file and drives the core outside it.
int VorlixCfg::setParams(const VorlixCfgParams& candidate, bool keepAudio, bool keepVideo, bool keepEndpoints) {
    VorlixCfgParams cand = candidate;
    // Normalising first makes compare see the same values that will be stored. This is planParams'
    // precondition.
    cand.normalize();
    CfgApplyPlan plan;
    {
        Guard g(m_lock);
        // Planning and committing in one lock hold keeps another setParams from slipping in
        // between the comparison and the assignment.
        plan = planParams(m_current, cand, keepAudio, keepVideo, keepEndpoints);
        if (plan.result != 0) return plan.result;
        m_current = cand;
        // The lock is recursive, so this re-enters it. It may overwrite ipLocal in the stored
        // record, which then differs from cand.
        if (m_current.autoSelectLocalInterface) GuessLocalAddress();
        // The AEC name is recorded for every applied candidate, whether or not audio is
        // re-initialised.
        m_appliedAec = cand.aecAlgorithm;
    }
    logAutostart();
    // The save's result does not affect the return value, because the record is already applied.
    writeUserConfig();

    if (plan.reinitAudio) {
        // The candidate's device names are recorded as applied after this call, whatever it did.
        m_core->reinitAudioDevices(cand);
        Guard g(m_lock);
        m_appliedMic = cand.micDevice;
        m_appliedSpeaker = cand.speakerDevice;
        m_appliedRing = cand.ringNotifications;
    }
    if (plan.reinitVideo) {
        const bool ok = m_core->reinitVideoCapture(cand);
        // An empty name records that the capture device failed to open.
        setLocked(m_appliedCamera, ok ? cand.cameraDevice : UniStr());
        m_core->passCaptureFormatToLines();
    } else if (plan.reselectCamera) {
        // A fresh copy of the stored record supplies the largest capture size.
        const VorlixCfgParams cur = getParams();
        m_core->selectCaptureFormat(cur.maxCaptureWidth(), cur.maxCaptureHeight(), 33333333);
    }
    // Example: rates changed and only SIP was re-initialised, so the kinds are 2 | 8 = 10.
    if (plan.rateKinds) m_core->setEndpointRates(plan.rateKinds, cand.rateDL, cand.rateUL);
    for (int e : plan.events) m_core->postEvent(e, "");
    return 0;
}

// The order of choice: a manual ANY, then a manual address still on an interface, then automatic.
// Automatic tries the route to the H.323 gatekeeper or gateway, then to the SIP forced proxy,
// registrar or proxy, then the first available address.
UniStr VorlixCfg::GuessLocalAddress() {
    Guard g(m_lock);
    VorlixCfgParams& p = m_current;
    // RTSP alone does not count here. ipLocal becomes ANY while the return value is empty.
    if (!p.useSIP && !p.useH323) {
        m_logger->debug("GuessLocalAddress(): no IP protocol enabled, no need to bind on local IP address.");
        p.ipLocal = kAnyAddress;
        return UniStr();
    }

    UniStr result;
    bool automatic = true;
    if (!p.autoSelectLocalInterface) {
        if (p.ipLocal.equals(kAnyAddress)) {
            m_logger->debug("GuessLocalAddress(): manual: binding to ANY.");
            result = kAnyAddress;
            automatic = false;
        } else {
            m_logger->debug("GuessLocalAddress(): manual: previous local IP: \"%s\"", p.ipLocal.c_str());
            m_logger->debug("GuessLocalAddress(): manual: checking if it matches an existing interface...");
            // Checks the cached interface list; this method does not re-read the interfaces.
            if (m_localAddresses.contains(p.ipLocal)) {
                m_logger->info("GuessLocalAddress(): manual: previous local IP is still present: \"%s\"",
                               p.ipLocal.c_str());
                result = p.ipLocal;
                automatic = false;
            } else {
                m_logger->warn("GuessLocalAddress(): manual: previous local IP does not match any existing interface.");
                m_logger->warn("GuessLocalAddress(): manual: Falling back to auto procedure...");
            }
        }
    }

    if (automatic) {
        m_logger->info("GuessLocalAddress(): Performing automatic guess.");
        UniStr target;
        // An H.323 target is preferred; SIP is only tried when H.323 gave none.
        if (p.useH323) {
            if (p.useGatekeeper && !p.gatekeeper.isEmpty()) {
                m_logger->debug("GuessLocalAddress(): auto: H.323: gatekeeper configured.");
                target = p.gatekeeper;
            } else if (p.useGateway && !p.gateway.isEmpty()) {
                m_logger->debug("GuessLocalAddress(): auto: H.323: gateway configured.");
                target = p.gateway;
            } else {
                m_logger->debug(
                    "GuessLocalAddress(): auto: H.323: no gatekeeper and no gateway configured, cannot use H.323 params.");
            }
        }
        if (p.useSIP && target.isEmpty()) {
            UniStr proxy = p.sip_outboundProxy;
            UniStr registrar = p.sip_registrar;
            // Outside provisioned mode, a redirect from the SIP endpoint replaces both the proxy
            // and the registrar.
            if (!m_redirectHost.isEmpty() && !isProvisioned()) proxy = registrar = m_redirectHost;
            if (p.sip_forceRouting && p.sip_useOutboundProxy && !proxy.isEmpty()) {
                m_logger->debug("GuessLocalAddress(): auto: SIP: proxy (forced routing) configured.");
                target = proxy;
            } else if (p.sip_useRegistrar && !registrar.isEmpty()) {
                m_logger->debug("GuessLocalAddress(): auto: SIP: registrar configured.");
                target = registrar;
            } else if (p.sip_useOutboundProxy && !proxy.isEmpty()) {
                m_logger->debug("GuessLocalAddress(): auto: SIP: proxy configured.");
                target = proxy;
            } else {
                m_logger->debug(
                    "GuessLocalAddress(): auto: SIP: no registrar and no proxy configured, cannot use SIP params.");
            }
        }
        if (!target.isEmpty()) {
            // The address is printed top byte first, and 0 is treated below as unresolved.
            const uint32_t ip = NetUtils::resolve(target.c_str());
            m_logger->debug("GuessLocalAddress(): auto: target host: \"%s\" (%d.%d.%d.%d).", target.c_str(),
                            (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
            // An unresolved target has no route: asking for one would name
            // whatever interface reaches 0.0.0.0.
            const uint32_t local = ip ? NetUtils::getBestInterface(ip) : 0;
            if (local) {
                result = NetUtils::formatIPv4Address(local);
                m_logger->info("GuessLocalAddress(): auto: the best local interface for \"%s\" is \"%s\".",
                               target.c_str(), result.c_str());
            } else {
                m_logger->warn("GuessLocalAddress(): auto: getBestInterface() failed for \"%s\".", target.c_str());
            }
        }
        // With an empty interface list, result stays empty and ipLocal keeps its old value.
        if (result.isEmpty() && m_localAddresses.size() > 0) {
            m_logger->warn(
                "GuessLocalAddress(): Could not automatically find best local interface. Falling back to first "
                "available local interface.");
            result = firstAvailableAddress(m_localAddresses);
            m_logger->debug("GuessLocalAddress(): first available IP is \"%s\".", result.c_str());
        }
    }

    if (!result.isEmpty()) p.ipLocal = result;
    m_logger->info("GuessLocalAddress(): Final selected local IP is \"%s\".", result.c_str());
    return result;
}

UniStr VorlixCfg::firstAvailableAddress(const UniStrArray& addresses) {
    for (int i = 0; i < addresses.size(); ++i) {
        UniStr a = addresses.get(i);
        if (!a.startsWith("0.")) return a;
    }
    return addresses.size() > 0 ? addresses.get(addresses.size() - 1) : UniStr();
}

bool VorlixCfg::isLocalAddress(const UniStr& address) const {
    Guard g(m_lock);
    // Binding to ANY, on either side, makes every address count as local.
    return address.equals(kAnyAddress) || m_current.ipLocal.equals(kAnyAddress) || m_localAddresses.contains(address);
}

bool VorlixCfg::isLocalAddressPresent() const {
    Guard g(m_lock);
    return isLocalAddress(m_current.ipLocal);
}

UniStrArray VorlixCfg::getLocalAddresses() const {
    Guard g(m_lock);
    return m_localAddresses;
}

// One lock hold makes the list, previous and current consistent. In manual mode, current always
// equals previous.
bool VorlixCfg::refreshLocalAddresses(UniStr& previous, UniStr& current) {
    Guard g(m_lock);
    m_localAddresses = readLocalAddresses();
    previous = m_current.ipLocal;
    logLocalAddresses();
    if (m_current.autoSelectLocalInterface) GuessLocalAddress();
    current = m_current.ipLocal;
    return isLocalAddress(current);
}

// In provisioned mode nothing is checked. Stacks are switched off only after at least one passes,
// so a failure leaves the record unchanged.
uint64_t VorlixCfg::checkStacks() {
    if (isProvisioned()) return 0;
    Guard g(m_lock);
    VorlixCfgParams& p = m_current;
    m_logger->info("Checking stack configurations...");
    bool h323 = false, sip = false, rtsp = false;
    const bool h323Permitted = p.enableH323 && p.useH323;
    const bool sipPermitted = p.enableSIP && p.useSIP;
    const bool rtspPermitted = p.enableRTSP && p.useRTSP;
    if (h323Permitted) {
        h323 = p.isH323Configured();
        if (h323)
            m_logger->info("H.323 is correctly configured");
        else
            m_logger->error("H.323 is not correctly configured.");
    }
    if (sipPermitted) {
        sip = p.isSIPConfigured();
        if (sip)
            m_logger->info("SIP is correctly configured");
        else
            m_logger->error("SIP is not correctly configured.");
    }
    // A permitted RTSP stack always counts as configured, so it alone is enough to pass.
    if (rtspPermitted) {
        rtsp = true;
        m_logger->info("RTSP is correctly configured");
    }
    if (!h323 && !sip && !rtsp) {
        m_logger->debug("No stacks initialized.");
        return CORE_RESULT_ERR_MISSING_MANDATORY_CFG;
    }
    // Example: SIP passes and H.323 fails, so useH323 becomes false and the result is 0.
    if (h323Permitted && !h323) p.useH323 = false;
    if (sipPermitted && !sip) p.useSIP = false;
    if (rtspPermitted && !rtsp) p.useRTSP = false;
    return 0;
}

bool VorlixCfg::setUserSettings(const UserSettingsParams& settings) {
    m_logger->info("Setting new user setting: %s.", settings.toString().c_str());
    Guard g(m_lock);
    m_userSettings = settings;
    // Stays true once set; nothing here clears it.
    m_userSettingsReceived = true;
    return true;
}

// Returns a copy taken under the lock, so callers never see a half-written value.
UserSettingsParams VorlixCfg::getUserSettings() const { return locked(m_userSettings); }

bool VorlixCfg::hasUserSettings() const { return locked(m_userSettingsReceived); }

void VorlixCfg::setAppliedMicDevice(const UniStr& v) { setLocked(m_appliedMic, v); }
void VorlixCfg::setAppliedAecAlgorithm(const UniStr& v) { setLocked(m_appliedAec, v); }
void VorlixCfg::setAppliedSpeakerDevice(const UniStr& v) { setLocked(m_appliedSpeaker, v); }
void VorlixCfg::setAppliedRingNotifications(const UniStr& v) { setLocked(m_appliedRing, v); }
void VorlixCfg::setAppliedCameraDevice(const UniStr& v) { setLocked(m_appliedCamera, v); }
UniStr VorlixCfg::getAppliedMicDevice() const { return locked(m_appliedMic); }
UniStr VorlixCfg::getAppliedAecAlgorithm() const { return locked(m_appliedAec); }
UniStr VorlixCfg::getAppliedSpeakerDevice() const { return locked(m_appliedSpeaker); }
UniStr VorlixCfg::getAppliedRingNotifications() const { return locked(m_appliedRing); }
UniStr VorlixCfg::getAppliedCameraDevice() const { return locked(m_appliedCamera); }

// This is the configured device, which can differ from the one the media manager actually opened.
UniStr VorlixCfg::getMicDevice() const { return locked(m_current.micDevice); }

UniStr VorlixCfg::getSpeakerDevice() const { return locked(m_current.speakerDevice); }

// Does not re-run GuessLocalAddress; the target is used at its next call.
void VorlixCfg::setRedirect(const UniStr& host, int port) {
    Guard g(m_lock);
    m_redirectHost = host;
    m_redirectPort = port;
}

UniStr VorlixCfg::getRedirectHost() const { return locked(m_redirectHost); }

int VorlixCfg::getRedirectPort() const { return locked(m_redirectPort); }

void VorlixCfg::logAutostart() {
    // The flag is read under the lock and logged after release.
    const bool on = locked(m_current.autostart);
    m_logger->info("Application autostart set to %s", on ? "enabled" : "disabled");
}

// Ending startup only logs the autostart state again.
void VorlixCfg::endStartup() { logAutostart(); }
