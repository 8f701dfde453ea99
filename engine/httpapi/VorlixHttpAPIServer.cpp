#include "engine/httpapi/VorlixHttpAPIServer.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/core/UniRef.h"
#include "engine/calls/CallHandler.h"
#include "engine/calls/LinesManager.h"
#include "engine/httpapi/SnmpManager.h"
#include "engine/config/VorlixCfg.h"
#include "engine/core/VorlixCore.h"
#include "net/http/HttpServer.h"
#include "sdp/TlcMediumSDP.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/call/TlcAlias.h"
#include "telephony/call/TlcCall.h"
#include "telephony/call/TlcChannel.h"
#include "telephony/call/TlcEndpoint.h"
#include "telephony/call/TlcMedium.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// "line" as a decimal number; 0 when absent or not a number.
// The line a request names: 0 when it names none or its text is not a
// number; -1, which no line has, for a number that cannot be a line
// (negative, or past what an int holds).
int lineParameter(const Url& request) {
    const std::string text(request.getParameter("line").view());
    const size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (first == text.size()) return 0;
    for (size_t i = first; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    const size_t digits = text.find_first_not_of('0', first);
    if (digits == std::string::npos) return 0;
    if (first == 1 || text.size() - digits > 9) return -1;
    return std::stoi(text.substr(digits));
}

std::string pointerText(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// The first alias of a type among the call's remote aliases.
std::string aliasOfType(const TlcAliasList& aliases, int32_t type) {
    const TlcAliasList found = aliases.filterByType(type);
    return found.getCount() > 0 ? found.get(0).getValue() : std::string();
}

}  // namespace

VorlixHttpAPIServer::VorlixHttpAPIServer(VorlixCore* core, int port, int trapPort)
    : m_core(core), m_logger(UniLogger::getLogger("API.HTTP")) {
    if (port < 0) {
        // 0 listens on any free port (a test, or a second engine on one machine).
        const std::string text(core->getProductInfo().getValue("httpApiPort", "").view());
        char* end = nullptr;
        const long v = text.empty() ? -1 : std::strtol(text.c_str(), &end, 10);
        port = v >= 0 && v <= 65535 && end && *end == '\0' ? static_cast<int>(v) : kPort;
    }
    m_server = std::make_unique<HttpServer>(kLoopback, port, kMaxWorkers, kSocketTimeoutMs, 1);
    m_server->setListener(this);
    m_snmp = std::make_unique<SnmpManager>(core, trapPort);

    std::string folder(core->getPath(VorlixCore::PATH_CFG).c_str());
    if (!folder.empty() && folder.back() != '/') folder += '/';
    m_tokenPath = UniStr(folder + kTokenFile);
    const UniStr token = HttpServer::loadAccessToken(m_tokenPath.c_str());
    // Without the token every local web page could drive the engine: no service.
    m_running = !token.isEmpty() && m_server->enableLocalGuard(token) && m_server->start();
    if (!m_running) m_logger->error("Cannot start webserver, HTTP and SNMP facilities will not be available");
}

VorlixHttpAPIServer::~VorlixHttpAPIServer() {
    if (m_server) {
        m_server->stop();
        m_server->setListener(nullptr);
        m_server.reset();
    }
    m_snmp.reset();
}

int VorlixHttpAPIServer::getPort() const { return m_running && m_server ? m_server->getPort() : 0; }

UniStr VorlixHttpAPIServer::requestLogLine(unsigned ip, const UniStrAbstract& url, const UniStrAbstract& answer) {
    char head[64];
    std::snprintf(head, sizeof head, "Incoming request from %u.%u.%u.%u: ", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
                  (ip >> 8) & 0xFF, ip & 0xFF);
    std::string line = std::string(head) + std::string(url.view()) + " RESULT={ " + std::string(answer.view()) + "}";
    std::string out;
    out.reserve(line.size());
    for (unsigned char c : line) {
        if (c == '\r') continue;
        if (c == '\n') {
            out += ' ';
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return UniStr(out);
}

HttpActionResult VorlixHttpAPIServer::handleRequest(const Url& request, unsigned remoteIP, int workerIndex) {
    std::string path = request.getPath();
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path != "status" && path != "config") {
        if (m_snmp) return m_snmp->handleRequest(request, remoteIP, workerIndex);
        HttpActionResult none(request);
        none.setError(-3, "Unknown request");
        return none;
    }
    const std::string cmd(request.getParameter("cmd").view());
    const int line = lineParameter(request);

    HttpActionResult result(request);
    if (path == "status") {
        if (cmd == "listCalls") {
            result = listCalls(request);
        } else if (cmd == "makeCall") {
            // A line the engine does not have is refused here: the call
            // would be made first and only its line allocation would fail.
            LinesManager* lines = m_core->getLinesManager();
            if (!lines || !lines->getLineController(line)) {
                result.setResult(false);
            } else {
                // A NUL in the dial string is refused with the other control
                // characters; no text would carry it to the core.
                const std::string dial = request.getParameterBytes("dialStr");
                const int r = dial.find('\0') != std::string::npos
                                  ? m_core->refuseDialString(dial)
                                  : m_core->makeCall(line, UniStr(std::string_view(dial)), false,
                                                     request.getParameter("displayStrCaller"),
                                                     request.getParameter("displayStrCalled"), UniStr(), nullptr);
                result.setResult(r == 0);
            }
        } else if (cmd == "dropCall") {
            // A number that cannot be a line must not stand for "the line
            // a call is being placed on".
            result.setResult(line >= 0 && m_core->dropCall(line, 0) != 0);
        } else {
            result.setError(-3, "Unknown request");
        }
    } else {
        if (cmd == "updateCfg") {
            result = updateCfg(request);
        } else if (cmd == "updateMarveskCfg") {
            result.setError(-4, "Unsupported command");
        } else {
            result.setError(-3, "Unknown request");
        }
    }

    // The line is built only when it will be written.
    const int level = result.isError() ? UniLogger::ERROR : UniLogger::DEBUG;
    if (m_logger->isEnabled(level))
        m_logger->log(level, requestLogLine(remoteIP, request.toString(), result.toString()));
    return result;
}

namespace {

// What one direction of a medium shows: whether it is open, and its format.
struct MediumView {
    bool present = false;
    bool open = false;
    UniRef<Capability> capability;
};

// The channel of the direction where the protocol makes channel objects.
// A medium negotiated by SDP (SIP) makes none, and its direction alone does
// not open it: an answer lists every format the peer may send, sendrecv even
// from a peer without a camera. A direction counts as open only with a
// negotiated format: the one chosen to send, or the one the last packet
// came in.
MediumView viewOf(TlcMedium* medium, bool output, uint32_t mediaType) {
    MediumView v;
    if (!medium) return v;
    UniRef<TlcChannel> channel;
    if (output)
        channel = medium->getOutChannel();
    else
        channel = medium->getInChannel();
    if (channel) {
        v.present = true;
        v.open = channel->getState() == TlcChannel::CONNECTED;
        v.capability = channel->getCapability();
        return v;
    }
    if (!dynamic_cast<TlcMediumSDP*>(medium)) return v;
    const UniRef<Capability> format = output ? medium->getOutputCapability() : medium->getInputCapability();
    const uint32_t direction = medium->getDirection();
    const uint32_t bit = output ? TLC_MEDIUM_DIR_TX : TLC_MEDIUM_DIR_RX;
    v.open = format && medium->getState() == TlcMedium::VALID && !(direction & TLC_MEDIUM_DIR_UNKNOWN) &&
             (direction & bit);
    // A telephone-event or comfort-noise payload keeps the medium open but
    // names no codec of it.
    if (format && format->getMediaType() == mediaType) v.capability = format;
    v.present = v.open || v.capability;
    return v;
}

}  // namespace

void VorlixHttpAPIServer::describeChannels(TlcCall* call, bool output, UniStr& mediaType, UniStr& codecs) {
    std::string media, names;
    UniRef<TlcMedium> audioMedium = call->getAudioMedium(), videoMedium = call->getVideoMedium();
    const MediumView audio = viewOf(audioMedium.get(), output, CAPMEDIA_AUDIO);
    const MediumView video = viewOf(videoMedium.get(), output, CAPMEDIA_VIDEO);
    if (audio.present) {
        if (audio.open) media = "A";
        if (audio.capability) names = std::string(audio.capability->getShortName().view());
    }
    if (video.present) {
        if (video.open) media += media.empty() ? "V" : "+V";
        if (video.capability) {
            if (!names.empty()) names += ",";
            names += std::string(video.capability->getShortName().view());
        }
    }
    mediaType = UniStr(media);
    codecs = UniStr(names);
}

HttpActionResult VorlixHttpAPIServer::listCalls(const Url& request) {
    HttpActionResult result(request);
    std::vector<UniRef<CallHandler>> handlers;
    for (int line = 0; line < m_core->getNumLines(); ++line)
        if (UniRef<CallHandler> h = m_core->getCallHandler(line)) handlers.push_back(h);
    result.setResult(true);
    result.setValue("callsCount", std::to_string(handlers.size()).c_str());
    for (size_t j = 0; j < handlers.size(); ++j) {
        CallHandler* h = handlers[j].get();
        UniRef<TlcCall> call = h->getTlcCall();
        if (!call) continue;
        const std::string p = "call." + std::to_string(j) + ".";
        auto set = [&](const char* key, const std::string& value) {
            result.setValue((p + key).c_str(), value.c_str());
        };
        const CallHandler::PartyInfo party = h->getPartyInfo();
        const TlcAliasList aliases = call->getRemoteAliases();
        int rx = 0, tx = 0;
        h->getBitrates(&rx, &tx, nullptr, nullptr);
        UniStr txMedia, txCodecs, rxMedia, rxCodecs;
        describeChannels(call.get(), true, txMedia, txCodecs);
        describeChannels(call.get(), false, rxMedia, rxCodecs);

        set("id", pointerText(call.get()));
        set("duration", std::to_string(h->getUptime()));
        TlcEndpoint* ep = call->getEndpoint();
        set("stack", ep ? ep->getSignalingProtocolName() : "?");
        set("localID", call->getLocalURI());
        set("remoteID", call->getRemoteURI());
        set("remoteIP", call->getRemoteAddress());
        set("remoteH323ID", call->getRemoteDisplayName());
        set("remoteE164", aliasOfType(aliases, TLC_ALIAS_E164));
        set("getRemoteEmailID", aliasOfType(aliases, TLC_ALIAS_EMAILID));
        set("incoming", call->isIncoming() ? "1" : "0");
        set("remoteProductID", std::string(party.productId.view()));
        set("remoteVersionID", std::string(party.versionId.view()));
        set("getRemoteVendorIdentificator", std::string(party.vendor.view()));
        set("state", TlcCall::getStateName(call->getState()));
        set("transmitMediaType", std::string(txMedia.view()));
        set("transmitCodecs", std::string(txCodecs.view()));
        set("curTransmitBitrate", std::to_string(tx < 0 ? 0 : tx));
        set("receiveMediaType", std::string(rxMedia.view()));
        set("receiveCodecs", std::string(rxCodecs.view()));
        set("curReceiveBitrate", std::to_string(rx < 0 ? 0 : rx));
    }
    return result;
}

HttpActionResult VorlixHttpAPIServer::updateCfg(const Url& request) {
    HttpActionResult result(request);
    VorlixCfg* cfg = m_core->getCfg();
    if (!cfg) {
        result.setError(-5, "Cannot read configuration data");
        return result;
    }
    const VorlixCfgParams before = cfg->getParams();
    // A file without our section is a failed reload, not a file of defaults.
    if (!cfg->readUserConfig(true)) {
        result.setError(-5, "Cannot read configuration data");
        return result;
    }
    const VorlixCfgParams after = cfg->getParams();
    const int32_t changes = after.compare(before);
    const bool applyFailed = m_core->setCfgParams(after, true, true, false) != 0;

    std::vector<std::pair<const char*, UniStr>> failed;
    if (changes & CFG_CHANGED_AUDIO) {
        if (!m_core->applyAudioCaptureDevice(after, false)) failed.emplace_back("FailedAudioCaptureDevice", after.micDevice);
        if (!m_core->applyAudioPlaybackDevice(after, false))
            failed.emplace_back("FailedAudioPlayDevice", after.speakerDevice);
        if (!m_core->applyNotificationDevices(after, false))
            failed.emplace_back("FailedAudioNotificationDevice", after.ringNotifications);
    }
    if ((changes & CFG_CHANGED_VIDEO_DEVICE) && !m_core->applyVideoCaptureDevice(after, false))
        failed.emplace_back("FailedVideoCaptureDevice", after.cameraDevice);

    if (applyFailed || !failed.empty()) {
        for (const auto& f : failed) result.setValue(UniStr(f.first), f.second);
        result.setError(-4, "Command failed");
    } else {
        result.setResult(true);
    }
    return result;
}
