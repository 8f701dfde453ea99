// The core's own events, device and network changes, the application list
// and the forwarding of reports to the application object.
#include <chrono>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/threads/UniTimer.h"
#include "engine/core/ApplicationList.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/media/MediaManager.h"
#include "engine/core/VorlixApplication.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "media/DeviceHandler.h"
#include "net/forward/H323Forwarder.h"
#include "net/sockets/NetUtils.h"
#include "telephony/call/TlcAlias.h"

namespace {

// Codes that create, initialise or stop a handler: none of them runs once
// the core is stopping.
bool touchesHandlers(int code) {
    // Covers codes 1 to 4, 6 to 9, 15 and 17. Codes 5, 10, 11, 12 and 16 are left out, so onEvent
    // still handles them while the core is stopping.
    return (code >= CORE_EV_INIT_ENDPOINT_SIP && code <= CORE_EV_INIT_ENDPOINT_EMU) ||
           (code >= CORE_EV_UNINIT_ENDPOINT_SIP && code <= CORE_EV_UNINIT_ENDPOINT_EMU) ||
           code == CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY || code == CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS;
}

// Only the four plain init codes, 1 to 4, count as starts for waitForEndpointStarts. The SIP
// reinit codes 15 and 17 are not counted.
bool startsEndpoint(int code) { return code >= CORE_EV_INIT_ENDPOINT_SIP && code <= CORE_EV_INIT_ENDPOINT_EMU; }

// Set while the reporter thread runs the core's handling.
thread_local bool t_inCoreEvent = false;

}  // namespace

// ---------------------------------------------------------------- posting

int VorlixCore::postEvent(int code, const UniStrAbstract& text) {
    // The event is built here, handed to fireEvent, and then this function's reference is
    // released. The core keeps no pointer to a posted event.
    auto* ev = new VorlixCoreEv(this, &m_eventDesc, code, text);
    // For a start event, a Token is attached to the event with hold(). Its constructor raises the
    // pending count and its destructor lowers it, so the count falls only when the event itself
    // goes, whether it was handled or dropped. For example, two SIP init posts give pending 2, and
    // waiters wake once both events are gone.
    if (startsEndpoint(code)) {
        struct Token {
            explicit Token(std::shared_ptr<EndpointStarts> s) : starts(std::move(s)) {
                // The counter is changed under the same mutex that waitForEndpointStarts waits
                // with, so its predicate never reads a half-done update.
                std::lock_guard<std::mutex> g(starts->lock);
                ++starts->pending;
            }
            ~Token() {
                {
                    std::lock_guard<std::mutex> g(starts->lock);
                    --starts->pending;
                }
                // Waiters are woken after the decrement has been made under the lock, so a woken
                // waiter sees the new count.
                starts->over.notify_all();
            }
            // The token holds its own shared reference to the counter block. That block therefore
            // stays valid for as long as any posted start event still exists.
            std::shared_ptr<EndpointStarts> starts;
        };
        ev->hold(std::make_shared<Token>(m_endpointStarts));
    }
    fireEvent(ev);
    ev->release();
    // Posting always reports 1. No failure is signalled from here.
    return 1;
}

// A null text is posted as an empty string.
int VorlixCore::postEvent(int code, const char* text) { return postEvent(code, UniStr(text ? text : "")); }

// The validity flag travels in the event text: "failed" when invalid, empty when valid. onEvent
// turns the text back into a bool with isEmpty(). The handler pointer is stored as is and is not
// owned by the event.
int VorlixCore::postCredentials(EndpointHandler* handler, bool valid, const UniStrAbstract& user,
                                const UniStrAbstract& password) {
    auto* ev = new VorlixCoreEv(this, &m_eventDesc, CORE_EV_SET_ENDPOINT_USERNAME_AND_PASSWORD,
                                UniStr(valid ? "" : "failed"));
    ev->setCredentials(handler, user, password);
    fireEvent(ev);
    ev->release();
    return 1;
}

// ---------------------------------------------------------------- handling

void VorlixCore::onEvent(EvEvent* event) {
    // Events without a descriptor are dropped silently.
    if (!event || !event->getDescriptor()) return;
    const int32_t id = event->getDescriptor()->getId();
    // The core also listens to its application-list timer, so timer events are routed away before
    // the core-event check.
    if (id == UniTimerEvDesc::kId) {
        onTimerEvent(event);
        return;
    }
    // Only events carrying VorlixCoreEvDesc's id reach the static_cast below. Any other descriptor
    // is ignored.
    if (id != VorlixCoreEvDesc::kId) return;
    auto* ev = static_cast<VorlixCoreEv*>(event);
    const int code = ev->getCode();
    // The guard sets the thread-local flag for the whole handling, and clears it on every return
    // path. While it is set, waitForEndpointStarts returns at once. Without it, a wait made from
    // inside a start event would wait on that same event's own token and never return.
    struct InEvent {
        InEvent() { t_inCoreEvent = true; }
        ~InEvent() { t_inCoreEvent = false; }
    } inEvent;
    // Only the code name and the event text are logged. The credentials carried by code 16 are
    // never passed to the logger.
    if (m_logger->isDebugEnabled())
        m_logger->debug("VORLIX CORE EVENT: \"%s\" params: \"%s\"", VorlixCoreEv::getCodeName(code),
                        ev->getParams().c_str());
    // The configuration is read once per event, and every case below uses this one snapshot.
    const VorlixCfgParams p = getCfgParams();
    // During shutdown, events that would create, initialise or stop handlers are dropped after
    // being logged. The other codes still run.
    if (m_stopping && touchesHandlers(code)) return;

    switch (code) {
        case CORE_EV_INIT_ENDPOINT_SIP:
            // SIP starts only when both the enable flag and the use flag are set. Otherwise the
            // event does nothing.
            if (p.enableSIP && p.useSIP) initEndpointHandler(EndpointHandler::KIND_SIP, ev->getParams());
            break;
        case CORE_EV_INIT_ENDPOINT_H323:
            // Any running forwarder is stopped first. After that either the H.323 handler starts,
            // or, if H.323 is off and a forwarder destination is configured, a fresh forwarder
            // starts. The two never run together.
            stopH323Forwarder();
            if (p.enableH323 && p.useH323)
                initEndpointHandler(EndpointHandler::KIND_H323, ev->getParams());
            else if (!p.custom_h323_forwarder_dst.isEmpty())
                startH323Forwarder(p);
            break;
        case CORE_EV_INIT_ENDPOINT_RTSP:
            if (p.enableRTSP && p.useRTSP) initEndpointHandler(EndpointHandler::KIND_RTSP, ev->getParams());
            break;
        // The emulated endpoint has no configuration check. Its handler is always started.
        case CORE_EV_INIT_ENDPOINT_EMU: initEndpointHandler(EndpointHandler::KIND_EMU, ev->getParams()); break;
        case CORE_EV_UNINIT_ENDPOINT_SIP: uninitEndpointHandler(EndpointHandler::KIND_SIP); break;
        case CORE_EV_UNINIT_ENDPOINT_H323: uninitEndpointHandler(EndpointHandler::KIND_H323); break;
        case CORE_EV_UNINIT_ENDPOINT_RTSP: uninitEndpointHandler(EndpointHandler::KIND_RTSP); break;
        case CORE_EV_UNINIT_ENDPOINT_EMU: uninitEndpointHandler(EndpointHandler::KIND_EMU); break;
        case CORE_EV_PXS_RECOVER_REGISTRATION:
            // getEndpointHandler returns an added reference, or null while stopping or when none
            // exists. The release balances that reference.
            if (EndpointHandler* h = getEndpointHandler(EndpointHandler::KIND_SIP)) {
                h->reRegister();
                h->release();
            }
            break;
        case CORE_EV_NOTIFICATION_STOPPED:
            // The media manager may be absent. The event is then a no-op.
            if (m_mediaManager) m_mediaManager->releaseFinishedNotificationPlayers();
            break;
        case CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY:
        // Both codes uninitialise the existing SIP handler and arm its reinit timer. Code 15 uses
        // the handler's own delay and code 17 a fixed 1000 ms. Without a SIP handler nothing
        // happens, and no handler is created here.
        case CORE_EV_REINIT_ENDPOINT_SIP_IN_1000MS:
            if (EndpointHandler* h = getEndpointHandler(EndpointHandler::KIND_SIP)) {
                h->uninit();
                if (code == CORE_EV_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY)
                    h->startReinitTimer();
                else
                    h->startReinitTimerIn(1000);
                h->release();
            }
            break;
        case CORE_EV_SET_ENDPOINT_USERNAME_AND_PASSWORD: {
            // Credentials go only to a handler that is still in one of the four slots and is the
            // same object that asked. A handler replaced or removed since posting gets nothing.
            // The third argument is true when the credentials were posted as valid.
            EndpointHandler* target = ev->getEndpointHandler();
            for (int kind : {EndpointHandler::KIND_SIP, EndpointHandler::KIND_H323, EndpointHandler::KIND_RTSP,
                             EndpointHandler::KIND_EMU}) {
                EndpointHandler* h = getEndpointHandler(kind);
                if (h && h == target) h->setUSernameAndPassword(ev->getUserName(), ev->getPassword(),
                                                                 ev->getParams().isEmpty());
                // Each handler fetched is released whether or not it matched, so the loop leaves
                // reference counts as it found them.
                if (h) h->release();
            }
            break;
        }
        default: break;  // 5, 10 and unassigned codes
    }
}

// On the reporter thread during handling this returns true at once, because waiting there could
// block on the event being handled. Elsewhere it waits up to ms for the pending starts to reach
// zero, or for m_stopping to be seen when woken. It returns false on timeout.
bool VorlixCore::waitForEndpointStarts(int ms) {
    if (t_inCoreEvent) return true;
    std::unique_lock<std::mutex> g(m_endpointStarts->lock);
    return m_endpointStarts->over.wait_for(g, std::chrono::milliseconds(ms), [this] {
        return m_endpointStarts->pending == 0 || m_stopping;
    });
}

// The slot is returned by reference, so initEndpointHandler can store a new handler through it.
// Any unknown kind falls back to the SIP slot.
EndpointHandler*& VorlixCore::handlerSlot(int kind) {
    switch (kind) {
        case EndpointHandler::KIND_H323: return m_h323Handler;
        case EndpointHandler::KIND_RTSP: return m_rtspHandler;
        case EndpointHandler::KIND_EMU: return m_emuHandler;
        default: return m_sipHandler;
    }
}

// A handler already in the slot is reused. It is addRef'd under the lock, and then uninit and init
// run outside the lock. Only an empty slot leads to creating a new handler.
void VorlixCore::initEndpointHandler(int kind, const UniStr& params) {
    EndpointHandler* h;
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        h = handlerSlot(kind);
        if (h) h->addRef();
    }
    if (h) {
        h->uninit();
        // In PXS mode the SIP endpoint registers with what a fresh
        // provisioning gives, unless the handler has just provisioned.
        if (kind == EndpointHandler::KIND_SIP && m_product.mode() == ProductInfo::MODE_PROVISIONED &&
            !params.equalsIgnoreCase("alreadyProvisioned") && m_cfg) {
            if (m_provisioning)
                m_provisioning(this, m_cfg.get());
            else
                performPXSProvisioning(false);
        }
        h->init();
        h->release();
        return;
    }
    // An injected factory takes precedence over the built-in creation. A null result means the
    // kind is not available, and the event ends with a debug line.
    h = m_handlerFactory ? m_handlerFactory(this, kind) : EndpointHandler::createHandler(this, kind);
    if (!h) {
        m_logger->debug("No %s endpoint handler in this build.", EndpointHandler::kindName(kind));
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        // The slot keeps its own reference, taken here. The creation reference is released after
        // init, leaving the slot as the holder.
        handlerSlot(kind) = h;
        h->addRef();
    }
    h->init();
    h->release();
}

// Uninit leaves the handler in its slot, so a later init event reuses the same object.
void VorlixCore::uninitEndpointHandler(int kind) {
    EndpointHandler* h = getEndpointHandler(kind);
    if (!h) return;
    h->uninit();
    h->release();
}

EndpointHandler* VorlixCore::getEndpointHandler(int kind) {
    // While stopping, no handler is handed out. Every non-null result carries a reference that the
    // caller must release.
    if (m_stopping) return nullptr;
    std::lock_guard<std::mutex> g(m_handlerLock);
    EndpointHandler* h = handlerSlot(kind);
    if (h) h->addRef();
    return h;
}

// Each of these accessors returns an added reference or null, as getEndpointHandler does.
EndpointHandler* VorlixCore::getSIPEndpointHandler() { return getEndpointHandler(EndpointHandler::KIND_SIP); }
EndpointHandler* VorlixCore::getH323EndpointHandler() { return getEndpointHandler(EndpointHandler::KIND_H323); }
EndpointHandler* VorlixCore::getRTSPEndpointHandler() { return getEndpointHandler(EndpointHandler::KIND_RTSP); }

// The factory is consulted only when a slot is empty, so it affects handlers created after this
// call.
void VorlixCore::setEndpointHandlerFactory(EndpointHandlerFactory factory) { m_handlerFactory = std::move(factory); }

// The callback replaces the built-in provisioning on later SIP re-inits in provisioned mode.
void VorlixCore::setProvisioning(Provisioning provisioning) { m_provisioning = std::move(provisioning); }

// ---------------------------------------------------------------- H.323 forwarder

void VorlixCore::startH323Forwarder(const VorlixCfgParams& p) {
    const UniStr& destination = p.custom_h323_forwarder_dst;
    // The destination must be literal IPv4 text. Otherwise nothing is started and m_h323Forwarder
    // stays null.
    if (!NetUtils::isIPv4Address(destination.c_str())) {
        m_logger->error("H.323 Forwarder destination \"%s\" is not an IPv4 address.", destination.c_str());
        return;
    }
    // The port comes from the product value "h323ForwarderPort" when it parses to a positive
    // number. An absent, zero or negative value gives kH323ForwarderPort.
    const int port = m_product.getValue("h323ForwarderPort", "").toInt() > 0
                         ? m_product.getValue("h323ForwarderPort", "").toInt()
                         : kH323ForwarderPort;
    const UniStr alias = p.getSipAliasUser();
    m_logger->info("Starting H.323 Forwarder on %s:%d, destination IP=%s, destination alias=\"%s\"",
                   p.ipLocal.c_str(), port, destination.c_str(), alias.c_str());
    // The forwarder listens on the configured local IP and port, and passes traffic to the
    // destination IP under the SIP alias user.
    auto* f = new H323Forwarder(NetUtils::parseIPv4Address(p.ipLocal.c_str()), port, alias,
                                NetUtils::parseIPv4Address(destination.c_str()));
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        // The pointer is published before start() is tried. If start fails, the forwarder stays in
        // place until stopH323Forwarder, and getH323ForwarderPort still reports its port.
        m_h323Forwarder = f;
    }
    if (!f->start()) m_logger->error("Failed to start H.323 Forwarder.");
}

void VorlixCore::stopH323Forwarder() {
    H323Forwarder* f;
    {
        std::lock_guard<std::mutex> g(m_handlerLock);
        // The pointer is taken out under the lock and released outside it. A concurrent reader
        // sees either the old forwarder or null.
        f = std::exchange(m_h323Forwarder, nullptr);
    }
    if (f) f->release();
}

int VorlixCore::getH323ForwarderPort() const {
    std::lock_guard<std::mutex> g(m_handlerLock);
    // Reports 0 when no forwarder is in place.
    return m_h323Forwarder ? m_h323Forwarder->getLocalPort() : 0;
}

// ---------------------------------------------------------------- devices and network

void VorlixCore::publishDeviceHandler() {
    // Without a device handler, the global instance is left as it was.
    if (m_deviceHandler) DeviceHandler::setInstance(m_deviceHandler);
}

void VorlixCore::withdrawDeviceHandler() {
    if (!m_deviceHandler) return;
    // The global instance is cleared only if it still points at this core's handler. The handler
    // is then deleted in either case.
    if (DeviceHandler::getInstance() == m_deviceHandler) DeviceHandler::setInstance(nullptr);
    delete m_deviceHandler;
    m_deviceHandler = nullptr;
}

void VorlixCore::onDeviceChange(int flags) {
    m_logger->info("Device change detected");
    // Device lists are refreshed first, so the fallback selection below sees the current names.
    MediaManager* mm = m_mediaManager.get();
    if (mm) {
        if (flags & DEVICE_CHANGE_VIDEO_CAPTURE) mm->refreshVideoCaptureDevices();
        if (flags & DEVICE_CHANGE_AUDIO_CAPTURE) mm->refreshAudioCaptureDevices();
        if (flags & DEVICE_CHANGE_AUDIO_PLAYBACK) mm->refreshAudioPlaybackDevices();
    }
    const int deviceFlags = DEVICE_CHANGE_AUDIO_CAPTURE | DEVICE_CHANGE_AUDIO_PLAYBACK | DEVICE_CHANGE_VIDEO_CAPTURE;
    // Fallback selection runs only for capture or playback changes, and only with a media manager,
    // a configuration and at least one line.
    if ((flags & deviceFlags) && mm && m_cfg && getNumLines() > 0) {
        VorlixCfgParams p = m_cfg->getParams();
        bool changed = false;
        UniStr chosen;
        // A true result means the applied device changes. The new choice is recorded even when
        // empty, but a subsystem is reinitialised only for a non-empty name. An empty choice means
        // no device is left.
        if (selectFallbackDevice("video capturer", p.cameraDevice, m_cfg->getAppliedCameraDevice(),
                                 mm->getDeviceNames(UniDevice::CAPTURER_VIDEO), chosen)) {
            changed = true;
            m_cfg->setAppliedCameraDevice(chosen);
            if (!chosen.isEmpty()) {
                p.cameraDevice = chosen;
                mm->reinitVideoSubsystem(p, false);
            }
        }
        if (selectFallbackDevice("audio capturer", p.micDevice, m_cfg->getAppliedMicDevice(),
                                 mm->getDeviceNames(UniDevice::CAPTURER_AUDIO), chosen)) {
            changed = true;
            m_cfg->setAppliedMicDevice(chosen);
            if (!chosen.isEmpty()) {
                p.micDevice = chosen;
                mm->initAudioCapture(p, false);
            }
        }
        if (selectFallbackDevice("audio renderer", p.speakerDevice, m_cfg->getAppliedSpeakerDevice(),
                                 mm->getDeviceNames(UniDevice::RENDERER_AUDIO), chosen)) {
            changed = true;
            m_cfg->setAppliedSpeakerDevice(chosen);
            if (!chosen.isEmpty()) {
                p.speakerDevice = chosen;
                mm->initAudioPlayback(p, false);
            }
        }
        // One settings notification covers any number of the three device kinds that changed.
        if (changed && !m_stopping && m_application) m_application->onCoreSettingsUpdated();
    }
    if ((flags & DEVICE_CHANGE_FLASHER) && mm) mm->refreshFlasherDevices();
    // flags is passed by reference. onNetworkChange may clear the network bit, and then the
    // application is not told of a network change below.
    if (flags & DEVICE_CHANGE_NETWORK) onNetworkChange(flags);
    // Nothing is reported when no flag is left, or while stopping.
    if (flags && !m_stopping && m_application) m_application->onDevicesChanged(flags);
}

VorlixCore::NetworkChange VorlixCore::planNetworkChange(bool wasValid, bool valid, const UniStr& previous,
                                                        const UniStr& current) {
    if (valid && !wasValid)
        return {NetworkChange::BECAME_VALID,
                {CORE_EV_INIT_ENDPOINT_SIP, CORE_EV_INIT_ENDPOINT_H323, CORE_EV_INIT_ENDPOINT_RTSP,
                 CORE_EV_INIT_PATHKEELCLIENT}};
    if (!valid && wasValid)
        return {NetworkChange::BECAME_INVALID,
                {CORE_EV_UNINIT_ENDPOINT_SIP, CORE_EV_UNINIT_ENDPOINT_H323, CORE_EV_UNINIT_ENDPOINT_RTSP,
                 CORE_EV_UNINIT_PATHKEELCLIENT}};
    if (!valid) return {NetworkChange::STILL_INVALID, {}};
    if (previous.view() == current.view()) return {NetworkChange::STILL_VALID, {}};
    return {NetworkChange::NEW_ADDRESS,
            {CORE_EV_UNINIT_ENDPOINT_SIP, CORE_EV_UNINIT_ENDPOINT_H323, CORE_EV_UNINIT_ENDPOINT_RTSP,
             CORE_EV_UNINIT_PATHKEELCLIENT, CORE_EV_INIT_ENDPOINT_SIP, CORE_EV_INIT_ENDPOINT_H323,
             CORE_EV_INIT_ENDPOINT_RTSP, CORE_EV_INIT_PATHKEELCLIENT}};
}

void VorlixCore::onNetworkChange(int& flags) {
    if (!m_cfg) {
        // Without a configuration the network bit is dropped, so the caller does not report the
        // change.
        flags &= ~DEVICE_CHANGE_NETWORK;
        return;
    }
    UniStr previous, current;
    const bool valid = m_cfg->refreshLocalAddresses(previous, current);
    const NetworkChange c = planNetworkChange(m_localAddressValid, valid, previous, current);
    switch (c.kind) {
        case NetworkChange::BECAME_VALID: m_logger->info("IP %s is valid. Performing init.", current.c_str()); break;
        case NetworkChange::BECAME_INVALID:
            m_logger->info("IP %s is invalid. Performing uninit.", current.c_str());
            break;
        case NetworkChange::STILL_VALID: m_logger->info("New IP is: %s. Already valid.", current.c_str()); break;
        case NetworkChange::NEW_ADDRESS: m_logger->info("New IP is: %s. Performing reinit.", current.c_str()); break;
        case NetworkChange::STILL_INVALID: m_logger->warn("Failed to guess a valid IP."); break;
    }
    // The planned codes are posted in list order and run on the reporter thread in that order. The
    // validity flag is updated only after posting.
    for (int code : c.events) postEvent(code, "");
    m_localAddressValid = valid;
}

bool VorlixCore::selectFallbackDevice(const char* kind, const UniStr& selected, const UniStr& current,
                                      const UniStrArray& available, UniStr& chosen) {
    // "-" as the selection means no device is wanted, so there is never anything to change.
    if (selected.equals("-")) return false;
    int selectedAt = -1, currentAt = -1, fallbackAt = -1;
    // The scan runs from the last name to the first. A selected or current match therefore ends at
    // its lowest index, while fallbackAt keeps the highest index of any other name. For example,
    // ["A","B","C"] with selected "X" and current "Y" picks "C".
    for (int i = available.size() - 1; i >= 0; --i) {
        const UniStr name = available.get(i);
        if (name.equals("-")) continue;
        if (name.view() == selected.view()) {
            selectedAt = i;
        } else if (name.view() == current.view()) {
            currentAt = i;
        } else if (fallbackAt < 0) {
            fallbackAt = i;
        }
    }
    // When selected and current are the same name, the current branch never matched, so currentAt
    // is copied from selectedAt.
    if (selected.view() == current.view()) currentAt = selectedAt;
    // If the selection is missing, the current device is kept when it is still listed (false).
    // Otherwise another listed name is chosen. If none exists, chosen is set empty and the result
    // is true.
    if (selectedAt < 0) {
        m_logger->warn("Selected %s device \"%s\" not found.", kind, selected.c_str());
        if (currentAt >= 0) {
            m_logger->warn("Using current fallback device \"%s\".", current.c_str());
            return false;
        }
        if (fallbackAt >= 0) {
            chosen = available.get(fallbackAt);
            m_logger->warn("Falling back to first available %s device: \"%s\".", kind, chosen.c_str());
            return true;
        }
        m_logger->warn("No fallback device found.");
        chosen = UniStr();
        return true;
    }
    // If the selection is present and already applied, nothing changes. If it was replaced by a
    // fallback earlier, it is restored.
    if (selected.view() == current.view()) return false;
    chosen = selected;
    m_logger->warn("Restoring selected %s device \"%s\".", kind, chosen.c_str());
    return true;
}

// ---------------------------------------------------------------- application list

ApplicationList* VorlixCore::getApplicationList(bool create) {
    // With video share disabled, the list is neither created nor returned.
    if (!getCfgParams().enableVideoShare) return nullptr;
    UniLockGuard<UniMutex> g(m_lock);
    // Creation builds the list and the timer on first use. Every creating call restarts the timer.
    // The result carries a reference for the caller, or is null when no list exists.
    if (create && !m_stopping) {
        if (!m_appList) m_appList = new ApplicationList(this);
        if (!m_appListTimer) {
            m_appListTimer = new UniTimer("Refresh App List", kAppListRefreshMs, 1);
            m_appListTimer->addListener(this);
        }
        m_appListTimer->restart();
    }
    if (m_appList) m_appList->addRef();
    return m_appList;
}

bool VorlixCore::releaseApplicationList() {
    // While stopping, this returns true without touching the list or the timer. Otherwise the
    // timer is stopped, and false means there was no list to drop.
    if (m_stopping) return true;
    UniLockGuard<UniMutex> g(m_lock);
    if (m_appListTimer) m_appListTimer->stop();
    if (!m_appList) return false;
    m_appList->release();
    m_appList = nullptr;
    return true;
}

UniTimer* VorlixCore::getApplicationListTimer() {
    UniLockGuard<UniMutex> g(m_lock);
    return m_appListTimer;
}

void VorlixCore::onTimerEvent(EvEvent* event) {
    // Only ticks of the application-list timer refresh the list. Any other timer's events, and all
    // ticks during shutdown, are ignored.
    if (event->getProducer() != getApplicationListTimer() || m_stopping) return;
    if (ApplicationList* list = getApplicationList(false)) {
        list->refresh();
        publishPresEntries(list);
        list->release();
    }
}

void VorlixCore::publishPresEntries(ApplicationList* list) {
    // Record column 1 is the id and column 0 the value. A repeated id keeps its first value, and
    // order keeps ids in first-seen order.
    std::map<std::string, std::string> fresh;
    std::vector<std::string> order;
    list->lock();
    for (int i = 0; i < list->size(); ++i) {
        UniRecord* r = list->getRecordAt(i);
        if (!r) continue;
        const std::string id(r->getValueAt(1).view());
        if (fresh.emplace(id, std::string(r->getValueAt(0).view())).second) order.push_back(id);
        r->release();
    }
    list->unlock();

    std::vector<std::pair<std::string, int>> changes;
    {
        UniLockGuard<UniMutex> g(m_lock);
        for (const std::string& id : order) {
            auto old = m_presEntries.find(id);
            if (old != m_presEntries.end()) {
                if (old->second != fresh[id]) changes.emplace_back(id, PRES_ENTRY_UPDATED);
            } else if (!m_presEntries.empty()) {
                changes.emplace_back(id, PRES_ENTRY_CREATED);
            }
        }
        // For example, previous {a:1} and fresh {a:2, b:3} give UPDATED a and CREATED b. An id
        // missing from fresh gives DELETED.
        for (const auto& [id, value] : m_presEntries)
            if (!fresh.count(id)) changes.emplace_back(id, PRES_ENTRY_DELETED);
        m_presEntries = std::move(fresh);
    }
    if (m_stopping || !m_application) return;
    // Notifications are sent after the lock is left. They carry the changes computed from this one
    // snapshot.
    for (const auto& [id, type] : changes) m_application->onPresEntry(UniStr(id), type);
}

// ---------------------------------------------------------------- forwarding

void VorlixCore::onCallEvent(int line, int event, int detail, TlcCall* call, TlcCall* otherCall) {
    // The media manager gets a flag for the connected state, besides the raw event.
    if (m_mediaManager)
        m_mediaManager->onLineEvent(line, event == CALL_EVENT_STATE_CONNECTED, event, detail, otherCall);
    // The forced allocation of a transferred call comes with the lines.
    sendCallTrap(event, detail, call);
    // The SNMP trap is sent before the application is told of the event.
    notifyCallEvent(line, event, detail);
}

void VorlixCore::notifyCallEvent(int line, int event, int detail) {
    if (m_stopping) return;
    // Only these four call states can change whether a call is active, so only they re-apply the
    // screensaver rule.
    if (event == CALL_EVENT_STATE_DIALTONE || event == CALL_EVENT_STATE_INCOMING ||
        event == CALL_EVENT_STATE_DISCONNECTED || event == CALL_EVENT_STATE_TERMINATED)
        applyScreensaverRule();
    // A connection reset held back by a call is served at a call's end.
    if (event == CALL_EVENT_STATE_TERMINATED && m_connectionResetPending.exchange(false)) resetSIPConnection();
    // The exchange clears the deferred flag, so one pushed reset is served at most once, at the
    // first call end after it was held back.
    if (m_application) m_application->handleCallEvent(line, event, detail);
}

void VorlixCore::notifyCallOnHold(int line, bool onHold) {
    if (!m_stopping && m_application) m_application->onCallOnHold(line, onHold);
}

void VorlixCore::notifyZEZAOpenLink(int line, const UniStr& link) {
    if (!m_stopping && m_application) m_application->onZEZAOpenLink(line, link);
}

void VorlixCore::notifyZEZAZoneChanged(int line, int zoneId, bool on, double left, double top, double width,
                                       double height) {
    if (!m_stopping && m_application) m_application->onZEZAZoneChanged(line, zoneId, on, left, top, width, height);
}

void VorlixCore::notifyZEZAZoneDeleted(int line, int zoneId) {
    if (!m_stopping && m_application) m_application->onZEZAZoneDeleted(line, zoneId);
}

// Kinds outside the three known ones are named "?".
const char* VorlixCore::userInputKindName(int kind) {
    switch (kind) {
        case USER_INPUT_RTP_EVENT: return "OOB";
        case USER_INPUT_IN_BAND: return "IB";
        case USER_INPUT_SIGNALLING: return "INFO";
        default: return "?";
    }
}

void VorlixCore::notifyUserInput(int line, const UniStr& digits, int kind) {
    if (!m_stopping && m_application) m_application->onUserInput(line, digits, kind);
}

void VorlixCore::notifyEndpointEvent(int status, int subtype, int protocol, const UniIPAndPort* server,
                                     const UniStr& verbose) {
    if (!m_stopping && m_application) m_application->onEndpointEvent(status, subtype, protocol, server, verbose);
}

void VorlixCore::notifyRedirectRequest(int line, const UniStr& requestingParty, const TlcAliasList* aliases,
                                       int value1, int value2) {
    if (m_stopping || !m_application) return;
    UniStrArray texts;
    // A null alias list gives an empty text array.
    for (int i = 0; aliases && i < aliases->getCount(); ++i) texts.add(UniStr(aliases->get(i).toString()));
    m_application->onRedirectRequest(line, requestingParty, texts, value1, value2);
}

void VorlixCore::notifyMediaEncryption(int line, int medium, int directions, int suite, int) {
    // The last argument is not passed on.
    if (!m_stopping && m_application) m_application->onMediaEncryption(line, medium, directions, suite);
}

// These three reports are accepted and ignored.
void VorlixCore::notifyTransferRequest(int, TlcCall*, const UniStr&, const UniStr&) {}
void VorlixCore::notifyVideoDecoderResolution(int, int, int) {}
void VorlixCore::notifyH239DecoderResolution(int, int, int) {}

void VorlixCore::applyScreensaverRule() {
    if (!m_deviceHandler) return;
    // The screensaver stays enabled unless a call is active and the configuration disables it. An
    // active call with disableScreensaver off still leaves it enabled.
    m_deviceHandler->setScreensaverEnabled(!hasActiveCall() || !getCfgParams().disableScreensaver);
}
