// The core's call entry and per-line queries.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "base/logging/UniLogger.h"
#include "engine/calls/CallApplicationParameters.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/CallStatsMonitorListener.h"
#include "engine/calls/EndpointHandler.h"
#include "engine/calls/LinesManager.h"
#include "engine/media/MediaManager.h"
#include "engine/media/MediumHandlerV.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/sockets/NetUtils.h"
#include "telephony/call/TlcCall.h"

namespace {

// The product name of the carrier edition.
constexpr const char* kCarrierEditionProduct = "Vorlix Carrier";

// Channel classes of the JSON "channels" parameter.
constexpr int32_t kAudioClasses = 0x3000F3F;
constexpr int32_t kVideoClasses = 0x47000;
constexpr int32_t kPresentationClasses = 0x4007000;
// Both bitrate caps get this value only when the selection holds no video or presentation. An
// empty channels array gives classes 0 and still gets the 64000 caps.
constexpr int32_t kAudioOnlyBitrate = 64000;

// Compares the first strlen(prefix) bytes without regard to case. A string shorter than the prefix
// never matches, so "SIP:x" matches "sip:" while "si" does not.
bool startsWithIgnoreCase(const std::string& s, const char* prefix) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Lower-cases the scheme (up to the first ':').
void lowerScheme(std::string& s) {
    // Without a colon, find returns npos and the whole string is lower-cased. Example:
    // "SIPS:Bob@Host" becomes "sips:Bob@Host", and the part after the colon keeps its case.
    const size_t colon = s.find(':');
    for (size_t i = 0; i < colon && i < s.size(); ++i) s[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
}

// Control characters (CR, LF, NUL, ESC, DEL ...) written "\xhh", so that a
// dial string cannot forge log lines.
std::string escapedForLog(std::string_view text) {
    std::string out;
    // Reserves only the plain size, because each escaped byte grows from 1 to 4 characters.
    // Example: "a\r\n" becomes "a\x0d\x0a".
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            // "\x%02x" yields exactly 4 characters plus the terminator, which fits the 8-byte
            // buffer.
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Applies the same byte test as escapedForLog. Bytes from 0x80 up are not control characters here,
// so UTF-8 text passes.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Both registered and unregistered count as usable. makeCall lets the registrar or gatekeeper
// switches override any other status.
bool statusOk(EndpointHandler* h) {
    const int s = h->getStatus();
    return s == EndpointHandler::STATUS_REGISTERED || s == EndpointHandler::STATUS_UNREGISTERED;
}

// The limits block of the JSON "channels" selection.
CallApplicationParameters limitsOfChannels(const UniStrArray& channels) {
    // Names are matched without regard to case, and unknown names are ignored. Repeating a name
    // only ORs the same bits again. PRESENTATION fills its own rx/tx classes and leaves
    // rxClasses/txClasses to audio and video.
    CallApplicationParameters p;
    int32_t classes = 0;
    bool video = false, presentation = false;
    for (int i = 0; i < channels.size(); ++i) {
        const UniStr& c = channels.get(i);
        if (c.equalsIgnoreCase("AUDIO")) {
            classes |= kAudioClasses;
        } else if (c.equalsIgnoreCase("VIDEO")) {
            classes |= kVideoClasses;
            video = true;
        } else if (c.equalsIgnoreCase("PRESENTATION")) {
            p.limits.presentationRxClasses = kPresentationClasses;
            p.limits.presentationTxClasses = kPresentationClasses;
            presentation = true;
        }
    }
    p.limits.rxClasses = classes;
    p.limits.txClasses = classes;
    // Example: ["audio"] gives kAudioClasses on both sides and caps both bitrates at 64000.
    // ["audio", "video"] adds the video classes and leaves the bitrates unset.
    if (!video && !presentation && (classes & ~kAudioClasses) == 0) {
        p.limits.maxRxBitrate = kAudioOnlyBitrate;
        p.limits.maxTxBitrate = kAudioOnlyBitrate;
    }
    return p;
}

}  // namespace

// Names for make-call result codes 1 to 7; every other code, including 0, gives "unknown".
const char* VorlixCore::getMakeCallResultName(int code) {
    switch (code) {
        case 1: return "emptyDialString";
        case 2: return "noEndpointAvailable";
        case 3: return "notAllowedIPCall";
        case 4: return "notAllowedE164Call";
        case 5: return "notAllowedH323NameCall";
        case 6: return "notAllowedOutboundCall";
        case 7: return "endpointNotRegistered";
        default: return "unknown";
    }
}

const char* VorlixCore::getAppDropReasonName(int reason) {
    switch (reason) {
        case CallHandler::APP_DROP_REASON_UNDEFINED: return "APP_DROP_REASON_UNDEFINED";
        case CallHandler::APP_DROP_REASON_BUSY: return "APP_DROP_REASON_BUSY";
        case CallHandler::APP_DROP_REASON_REJECT: return "APP_DROP_REASON_REJECT";
        default: return "?";
    }
}

// Returns null when there is no lines manager or the line has no controller. The per-line methods
// below turn that null into 0, false or an empty string.
UniRef<CallHandler> VorlixCore::getCallHandler(int line) {
    LinesManager* lines = m_lines.get();
    UniRef<LineController> l = lines ? lines->getLineController(line) : nullptr;
    return l ? l->getPrimaryCallHandler() : nullptr;
}

UniRef<CallHandler> VorlixCore::getTransferringCallHandler(int line) {
    LinesManager* lines = m_lines.get();
    UniRef<LineController> l = lines ? lines->getLineController(line) : nullptr;
    return l ? l->getTransferringCallHandler() : nullptr;
}

bool VorlixCore::hasActiveCall() const { return m_lines && m_lines->hasActiveCall(); }

int VorlixCore::countActiveCalls() const { return m_lines ? m_lines->countActiveCalls() : 0; }

// ---------------------------------------------------------------- call entry

int VorlixCore::refuseDialString(std::string_view dialString) {
    // The refused string is still logged, escaped, so the log shows what was rejected without
    // control bytes reaching it.
    m_logger->info("New outgoing call to: \"%s\"", escapedForLog(dialString).c_str());
    m_logger->error("Cannot make call: the dial string holds control characters.");
    return MAKECALL_INVALID_DIAL_STRING;
}

int VorlixCore::makeCall(int line, const UniStrAbstract& dialString, bool callerDisplayAbsent,
                         const UniStrAbstract& callerDisplay, const UniStrAbstract& calledDisplay,
                         const UniStrAbstract& context, const UniStrArray* channels) {
    // The control-character check runs first, so a refused dial string never waits for endpoint
    // starts or reads configuration.
    if (hasControlCharacter(dialString.view())) return refuseDialString(dialString.view());
    m_logger->info("New outgoing call to: \"%s\"", escapedForLog(dialString.view()).c_str());
    // A call that comes while the endpoints are being started goes to the
    // started endpoint, not to "noEndpointAvailable".
    if (!waitForEndpointStarts(kEndpointStartWaitMs))
        m_logger->warn("Endpoints still starting after %d ms.", kEndpointStartWaitMs);
    // While stopping, all four handles stay null, so no branch below can choose an endpoint. The
    // call then ends with MAKECALL_NO_ENDPOINT, unless the outbound-calls check refuses it
    // earlier.
    UniRef<EndpointHandler> sip, h323, rtsp, emu;
    if (!m_stopping) {
        sip = UniRef<EndpointHandler>(getEndpointHandler(EndpointHandler::KIND_SIP));
        h323 = UniRef<EndpointHandler>(getEndpointHandler(EndpointHandler::KIND_H323));
        rtsp = UniRef<EndpointHandler>(getEndpointHandler(EndpointHandler::KIND_RTSP));
        emu = UniRef<EndpointHandler>(getEndpointHandler(EndpointHandler::KIND_EMU));
    }
    // A trimmed working copy. Scheme lowering, removal of the h323: prefix and the gateway suffix
    // all edit this copy, not the caller's string.
    std::string dial = UniStr(dialString).trim().c_str();
    // One snapshot of the configuration, so every decision below reads the same values.
    const VorlixCfgParams p = getCfgParams();

    // With outbound calls disabled, only the operator number may be dialed. The compared part
    // follows the first colon, unless there is no colon or an '@' comes before it. Example with
    // operator number "123": "sip:123" and "123" pass, but "sip:123@host" compares "123@host" and
    // is refused. With domain matching on and an operator value "@host", "sip:alice@host" passes
    // because its text from the '@' equals "@host".
    if (!p.enabledOutboundCalls) {
        const std::string permitted = m_cfg ? m_cfg->getServerData().operatorNumber.c_str() : "";
        const size_t colon = dial.find(':');
        const size_t at = dial.find('@');
        const std::string part =
            colon == std::string::npos || (at != std::string::npos && at < colon) ? dial : dial.substr(colon + 1);
        bool allowed = part == permitted;
        if (!allowed && m_outboundDomainMatching && !permitted.empty() && permitted[0] == '@' &&
            at != std::string::npos)
            allowed = dial.substr(at) == permitted;
        if (!allowed) {
            m_logger->warn("Cannot make call: outbound calls are disabled");
            return MAKECALL_OUTBOUND_DISABLED;
        }
    }

    // SIP is usable when enabled and its status is ok or a registrar is used. H.323 follows the
    // same rule with the gatekeeper. RTSP needs an ok status.
    bool sipUsable = false, h323Usable = false, rtspUsable = false;
    if (sip) {
        sipUsable = p.useSIP && (statusOk(sip.get()) || p.sip_useRegistrar);
        if (!sipUsable && p.useSIP) m_logger->debug("Won't use SIP endpoint (status not ok)");
    }
    if (h323) {
        h323Usable = p.useH323 && (statusOk(h323.get()) || p.useGatekeeper);
        if (!h323Usable && p.useH323) m_logger->debug("Won't use H.323 endpoint (status not ok)");
    }
    if (rtsp) {
        rtspUsable = p.useRTSP && statusOk(rtsp.get());
        if (!rtspUsable && p.useRTSP) m_logger->debug("Won't use RTSP endpoint (status not ok)");
    }

    // Explicit schemes are tried first, then an '@' after the first character goes to SIP, then
    // H.323, SIP and RTSP in that order. A scheme counts only if its endpoint is usable: "sip:x"
    // with SIP unusable falls through and may reach H.323 with its scheme text kept. Example:
    // "1234" with SIP and H.323 usable goes to H.323, while "alice@host" goes to SIP.
    EndpointHandler* chosen = nullptr;
    if (sipUsable && (startsWithIgnoreCase(dial, "sip:") || startsWithIgnoreCase(dial, "sips:"))) {
        lowerScheme(dial);
        chosen = sip.get();
    } else if (h323Usable && startsWithIgnoreCase(dial, "h323:")) {
        // The whole h323: prefix is dropped, whereas SIP and RTSP keep their lowered scheme.
        // Example: "H323:1234" becomes "1234".
        dial.erase(0, dial.find(':') + 1);
        chosen = h323.get();
    } else if (rtspUsable && (startsWithIgnoreCase(dial, "rtsp:") || startsWithIgnoreCase(dial, "rtsps:"))) {
        lowerScheme(dial);
        chosen = rtsp.get();
    } else if (emu && startsWithIgnoreCase(dial, "emu:")) {
        chosen = emu.get();
    } else if (sipUsable && dial.find('@') != std::string::npos && dial.find('@') >= 1) {
        chosen = sip.get();
    } else if (h323Usable) {
        chosen = h323.get();
    } else if (sipUsable) {
        chosen = sip.get();
    } else if (rtspUsable) {
        chosen = rtsp.get();
    }
    // In PXS mode every call but an EMU one goes to the SIP handler.
    if (isPXSMode() && ((chosen && chosen != emu.get()) || (!chosen && emu))) chosen = sip.get();

    if (!chosen) {
        m_logger->error("Cannot dispatch outgoing call to any stack.");
        return MAKECALL_NO_ENDPOINT;
    }
    // The chosen handler is held in its own reference before the four local handles are reset.
    UniRef<EndpointHandler> handler = uniRetain(chosen);
    sip.reset();
    h323.reset();
    rtsp.reset();
    emu.reset();
    const char* protoName = handler->getProtocolName();
    m_logger->info("Outgoing call resolved to: \"%s\" proto=%s", dial.c_str(), protoName);

    // The gatekeeper switch decides for every protocol here.
    if (!statusOk(handler.get()) && !p.useGatekeeper) {
        m_logger->error("Cannot make call: endpoint %s is not registered.", protoName);
        // In PXS mode a refused SIP call also posts a registration-recovery event, but the result
        // is still MAKECALL_NOT_REGISTERED.
        if (handler->getKind() == EndpointHandler::KIND_SIP && isPXSMode())
            postEvent(CORE_EV_PXS_RECOVER_REGISTRATION, "");
        return MAKECALL_NOT_REGISTERED;
    }

    UniStr display(callerDisplay);
    if (handler->getKind() == EndpointHandler::KIND_H323) {
        // Example: an H.323 call to "1234" without a gatekeeper but with gateway "gw" is sent as
        // "1234@gw". An empty caller display is then filled with h323Name.
        if (!p.useGatekeeper && p.useGateway && !p.gateway.isEmpty()) dial += std::string("@") + p.gateway.c_str();
        if (display.isEmpty()) display = p.h323Name;
    } else if (handler->getKind() == EndpointHandler::KIND_SIP && callerDisplayAbsent) {
        display = p.sip_displayName;
    }
    CallApplicationParameters limits;
    // Limits are built and passed only when a channels array is given. Without one, the handler
    // receives a null pointer.
    if (channels) limits = limitsOfChannels(*channels);
    return handler->makeCall(line, UniStr(dial), display, UniStr(calledDisplay), UniStr(context),
                             channels ? &limits : nullptr);
}

int VorlixCore::dropCall(int line, int appReason) {
    const char* reason = getAppDropReasonName(appReason);
    int result = 0;
    // A call just made takes its line a moment later, on its endpoint's
    // thread: asked first, so that it is found whichever side of that
    // moment the drop comes. A call made for the first free line is meant
    // by a drop on a line without a call.
    const bool lineFree = !getCallHandler(line) && !getTransferringCallHandler(line);
    // Every endpoint kind is asked, so a call being placed is dropped on whichever stack holds it,
    // and the result becomes 1 if any of them dropped one.
    for (int kind : {EndpointHandler::KIND_SIP, EndpointHandler::KIND_H323, EndpointHandler::KIND_RTSP,
                     EndpointHandler::KIND_EMU}) {
        UniRef<EndpointHandler> handler(getEndpointHandler(kind));
        if (handler && handler->dropPlacingCalls(line, lineFree, CallHandler::dropReasonCode(appReason))) {
            m_logger->info("Dropping the call being placed on line %d, appReason=%s.", line, reason);
            result = 1;
        }
    }
    // The transferring call is dropped before the primary one. The result then becomes the return
    // value of the last drop made, which replaces the 1 set above.
    if (UniRef<CallHandler> t = getTransferringCallHandler(line)) {
        m_logger->info("Dropping transferring call on line %d, appReason=%s.", line, reason);
        result = t->drop(appReason);
    }
    if (UniRef<CallHandler> h = getCallHandler(line)) {
        m_logger->info("Dropping primary call on line %d, appReason=%s.", line, reason);
        result = h->drop(appReason);
    }
    return result;
}

int VorlixCore::answerCall(int line) {
    m_logger->info("Answering call on line %d.", line);
    UniRef<CallHandler> h = getCallHandler(line);
    // Returns 0 when the line has no primary call.
    return h ? h->answer(true) : 0;
}

int VorlixCore::setCallOnHold(int line, bool on) {
    m_logger->info("Setting hold on line %d to %s.", line, on ? "on" : "off");
    // The media manager's hold state is set first, and it is set even when the line has no call;
    // only the handler's result is returned.
    if (m_mediaManager) m_mediaManager->setLineOnHold(line, on);
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->setHold(on) : 0;
}

bool VorlixCore::isCallOnHold(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h && h->isOnHold();
}

uint32_t VorlixCore::getCallUptime(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->getUptime() : 0;
}

int VorlixCore::sendDTMF(int line, const UniStrAbstract& digits, int mode) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->sendDTMF(UniStr(digits), mode) : 0;
}

int VorlixCore::sendFECC(int line, int command, int start) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->sendFECC(command, start) : 0;
}

int VorlixCore::processDebugString(int line, const UniStrAbstract& text) {
    // Debug strings give 0 unless they are enabled, whether or not a call exists.
    if (!m_debugStringsEnabled) return 0;
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->debugCommand(UniStr(text)) : 0;
}

// ---------------------------------------------------------------- line queries

UniStr VorlixCore::getRemotePartyId(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->getRemoteURI() : UniStr();
}

UniStr VorlixCore::getRemotePartyAlias(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->getRemotePartyAlias() : UniStr();
}

UniStr VorlixCore::getRemoteCallAlias(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    UniRef<TlcCall> call = h ? h->getTlcCall() : nullptr;
    if (!call) return UniStr();
    const TlcAliasList aliases = call->getRemoteAliases();
    // Only the first remote alias is returned; the result is empty when there is no call or no
    // alias.
    return aliases.getCount() > 0 ? UniStr(aliases.get(0).toString()) : UniStr();
}

UniStr VorlixCore::getRemotePartyProductId(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->getRemoteProductId() : UniStr();
}

UniStr VorlixCore::getRemotePartyVersionId(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h ? h->getRemoteVersionId() : UniStr();
}

UniStr VorlixCore::getRemotePartyIPAddress(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    UniRef<TlcCall> call = h ? h->getTlcCall() : nullptr;
    return call ? UniStr(call->getRemoteAddress()) : UniStr();
}

// The medium handlers report their channel states and capabilities once
// they exist; until then no medium has an open channel.
// Channel states and usable capabilities of the line's video handlers.
namespace {
// presentation selects the H.239 handler, otherwise the video handler. The result is null when the
// line has no call.
UniRef<MediumHandler> videoHandler(VorlixCore& core, int line, bool presentation) {
    UniRef<CallHandler> h = core.getCallHandler(line);
    if (!h) return nullptr;
    return presentation ? h->getMediumHandlerH239() : h->getMediumHandlerV();
}
}  // namespace

int VorlixCore::getVideoOutState(int line) {
    UniRef<MediumHandler> m = videoHandler(*this, line, false);
    // Only the low two bits of the channel flags are returned, and 0 when there is no handler.
    return m ? static_cast<int>(m->getChannelFlags() & 3) : 0;
}
int VorlixCore::getH239OutState(int line) {
    UniRef<MediumHandler> m = videoHandler(*this, line, true);
    return m ? static_cast<int>(m->getChannelFlags() & 3) : 0;
}
bool VorlixCore::hasH239Capability(int line) {
    UniRef<MediumHandler> m = videoHandler(*this, line, true);
    return m && m->getUsableCapability();
}
bool VorlixCore::hasVideoCapability(int line) {
    UniRef<MediumHandler> m = videoHandler(*this, line, false);
    return m && m->getUsableCapability();
}

bool VorlixCore::isPresentationAllowed(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    return h && h->isPresentationAllowed();
}

bool VorlixCore::isH239Available(int line) {
    UniRef<CallHandler> h = getCallHandler(line);
    UniRef<TlcCall> call = h ? h->getTlcCall() : nullptr;
    return call && call->isH239Available();
}

void VorlixCore::setVideoEncoderCaptureFormat(int line, bool useCameraFormat) {
    // Sizes of -1 and aspect 1.0 go to the handlers when the camera format is not wanted, when
    // there is no media manager, or when the query fails. The reset after a failed query discards
    // any values it wrote.
    int width = -1, height = -1, pixelFormat = 0, nsPerFrame = 0;
    double pixelAspect = 1.0;
    if (useCameraFormat && m_mediaManager &&
        !m_mediaManager->getCurrentCaptureFormat(width, height, pixelFormat, nsPerFrame, pixelAspect)) {
        width = height = -1;
        pixelAspect = 1.0;
    }
    const int lines = m_lines ? m_lines->getNumLines() : 0;
    for (int l = line < 0 ? 0 : line; l < (line < 0 ? lines : line + 1); ++l) {
        UniRef<CallHandler> call = getCallHandler(l);
        UniRef<MediumHandler> handler = call ? call->getMediumHandlerV() : nullptr;
        if (auto* video = dynamic_cast<MediumHandlerV*>(handler.get()))
            video->onCameraFormatChanged(width, height, pixelAspect);
    }
}

void VorlixCore::applyLineOutputSize(int line) {
    const VorlixCfgParams p = getCfgParams();
    const int w = p.maxCaptureWidth();
    const int h = p.maxCaptureHeight();
    // The output size is set only when both configured maxima are positive.
    if (m_mediaManager && w > 0 && h > 0) m_mediaManager->setLineOutputSize(line, w, h);
}

// ---------------------------------------------------------------- media

void VorlixCore::setMicMuted(bool muted) {
    if (m_mediaManager) m_mediaManager->setMicMuted(muted);
}
bool VorlixCore::isMicMuted() const { return m_mediaManager && m_mediaManager->isMicMuted(); }
void VorlixCore::setSpeakerMuted(bool muted) {
    if (m_mediaManager) m_mediaManager->setSpeakerMuted(muted);
}
bool VorlixCore::isSpeakerMuted() const { return m_mediaManager && m_mediaManager->isSpeakerMuted(); }
void VorlixCore::setCameraPrivacyMode(int mode) {
    if (m_mediaManager) m_mediaManager->setCameraPrivacyMode(mode);
}
int VorlixCore::getCameraPrivacyMode() const { return m_mediaManager ? m_mediaManager->getCameraPrivacyMode() : 0; }

bool VorlixCore::applyAudioCaptureDevice(const VorlixCfgParams& params, bool allowFallback) {
    // The media manager receives a local copy, not the caller's const params. The result is false
    // when there is no media manager, as in the three apply methods below.
    VorlixCfgParams p = params;
    return m_mediaManager && m_mediaManager->initAudioCapture(p, allowFallback);
}

bool VorlixCore::applyAudioPlaybackDevice(const VorlixCfgParams& params, bool allowFallback) {
    VorlixCfgParams p = params;
    return m_mediaManager && m_mediaManager->initAudioPlayback(p, allowFallback);
}

bool VorlixCore::applyNotificationDevices(const VorlixCfgParams& params, bool allowFallback) {
    VorlixCfgParams p = params;
    return m_mediaManager && m_mediaManager->initNotifications(p, allowFallback);
}

bool VorlixCore::applyVideoCaptureDevice(const VorlixCfgParams& params, bool allowFallback) {
    VorlixCfgParams p = params;
    return m_mediaManager && m_mediaManager->reinitVideoSubsystem(p, allowFallback);
}

// ---------------------------------------------------------------- configuration

int VorlixCore::setCfgParams(const VorlixCfgParams& params, bool keepAudio, bool keepVideo, bool keepEndpoints) {
    // Returns 0 without a configuration. The screensaver rule is reapplied after every set,
    // whatever result setParams gave.
    if (!m_cfg) return 0;
    const int r = m_cfg->setParams(params, keepAudio, keepVideo, keepEndpoints);
    applyScreensaverRule();
    return r;
}

UniStrArray VorlixCore::getLocalIPAddresses() const { return NetUtils::getLocalIPAddresses(); }
UniStrArray VorlixCore::getMACAddresses() const { return NetUtils::getMACAddresses(); }
UniStr VorlixCore::getConfiguredMicDevice() const { return m_cfg ? m_cfg->getMicDevice() : UniStr(); }
UniStr VorlixCore::getConfiguredSpeakerDevice() const { return m_cfg ? m_cfg->getSpeakerDevice() : UniStr(); }
UniStr VorlixCore::getLatestVersion() const { return m_cfg ? m_cfg->getUpdateInfo().latestVersion : UniStr(); }
UniStr VorlixCore::getMinRequiredVersion() const { return m_cfg ? m_cfg->getUpdateInfo().minimumVersion : UniStr(); }

bool VorlixCore::isServerSideHistoryEnabled() const { return getCfgParams().serverSideHistory; }

// The white-label product name is compared with the carrier product name without regard to case.
bool VorlixCore::isCarrierEdition() { return getWhiteLabelProductName().equalsIgnoreCase(kCarrierEditionProduct); }

bool VorlixCore::isSoftwareDecoderEnabled() {
    m_logger->info("Software decoder enabled");
    return true;
}

bool VorlixCore::isSoftwareEncoderEnabled() {
    // The encoder depends only on this hardware check, while the decoder is always reported
    // enabled.
    if (iOSHardwareCapabilities::isAboveiPhone4()) {
        m_logger->info("Software encoder enabled");
        return true;
    }
    m_logger->info("Software encoder disabled");
    return false;
}

void VorlixCore::setCallStatsListener(CallStatsMonitorListener* listener) {
    // The listener is stored under m_callsLock, the same lock that guards the PXS fields below, so
    // a setter and a getter never interleave.
    std::lock_guard<std::mutex> g(m_callsLock);
    m_callStatsListener = uniRetain(listener);
}

UniRef<CallStatsMonitorListener> VorlixCore::getCallStatsListener() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    // Returns a copy of the reference taken under the lock.
    return m_callStatsListener;
}

// ---------------------------------------------------------------- PXS credentials

void VorlixCore::setPXSServer(const UniStrAbstract& server) {
    std::lock_guard<std::mutex> g(m_callsLock);
    m_pxsServer = UniStr(server);
}

void VorlixCore::setPXSPassword(const UniStrAbstract& password) {
    std::lock_guard<std::mutex> g(m_callsLock);
    m_pxsPassword = UniStr(password);
}

UniStr VorlixCore::getPXSServer() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_pxsServer;
}

UniStr VorlixCore::getPXSUsername() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_pxsUsername;
}

UniStr VorlixCore::getPXSPassword() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_pxsPassword;
}

UniStr VorlixCore::getPXSForcedServerAddress() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_pxsForcedServer;
}

int VorlixCore::getPXSKeepAlive() const {
    std::lock_guard<std::mutex> g(m_callsLock);
    return m_pxsKeepAlive;
}

// Splits a user name carrying optional markers. Example: "name_KA_30" yields user name "name",
// keep-alive 30 and no forced server. With both markers, each value ends where the other marker
// begins, in either order.
void VorlixCore::setPXSUsername(const UniStrAbstract& value) {
    static constexpr const char* kServerMarker = "_SRVIP_";
    static constexpr const char* kKeepAliveMarker = "_KA_";
    const std::string text = value.c_str();
    std::lock_guard<std::mutex> g(m_callsLock);
    // Every call first resets the forced server and the keep-alive. A value that is later rejected
    // therefore leaves the full text as the user name, no forced server and keep-alive -1.
    m_pxsUsername = UniStr(text);
    m_pxsForcedServer = UniStr();
    m_pxsKeepAlive = -1;

    // A marker counts only after at least one character of name.
    auto find = [&](const char* marker) {
        const size_t i = text.find(marker);
        return i != std::string::npos && i >= 1 ? i : std::string::npos;
    };
    const size_t srv = find(kServerMarker);
    const size_t ka = find(kKeepAliveMarker);
    if (srv == std::string::npos && ka == std::string::npos) return;
    // A value runs to the other marker when that follows, else to the end.
    auto valueAfter = [&](size_t at, size_t markerLength, size_t other) {
        const size_t start = at + markerLength;
        const size_t end = other != std::string::npos && other > at ? other : text.size();
        // When the start would pass the end, the length is clamped to 0, so that value comes out
        // empty.
        return text.substr(start, end > start ? end - start : 0);
    };
    if (srv != std::string::npos) {
        const std::string server = valueAfter(srv, std::char_traits<char>::length(kServerMarker), ka);
        // A server value that is not IPv4 returns before the keep-alive is read, so the keep-alive
        // stays -1.
        if (!server.empty() && !NetUtils::isIPv4Address(server.c_str())) return;
        m_pxsForcedServer = UniStr(server);
    }
    if (ka != std::string::npos) {
        const std::string keepAlive = valueAfter(ka, std::char_traits<char>::length(kKeepAliveMarker), srv);
        if (!keepAlive.empty() &&
            !std::all_of(keepAlive.begin(), keepAlive.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            // A keep-alive that is not all digits also discards a server already accepted.
            m_pxsForcedServer = UniStr();
            return;
        }
        // Digits only; a value beyond int saturates.
        if (!keepAlive.empty())
            m_pxsKeepAlive = static_cast<int>(std::min<long long>(std::strtoll(keepAlive.c_str(), nullptr, 10), INT32_MAX));
    }
    // A missing marker is npos, the largest size_t, so min picks the marker that was found. With
    // both present, the name ends at the earlier one.
    m_pxsUsername = UniStr(text.substr(0, std::min(srv, ka)));
}
