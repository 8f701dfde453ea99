#pragma once

#include <memory>

#include "base/strings/UniStr.h"
#include "net/http/HttpServerListener.h"

class HttpServer;
class SnmpManager;
class TlcCall;
class UniLogger;
class VorlixCore;

// The broadcast unit's local HTTP service: a local controller lists, places
// and drops calls ("/status") and makes the engine re-read its configuration
// ("/config"); every other path goes to the SNMP manager.
//
// Only local controllers may use it: the server binds to loopback and every
// request must carry "Authorization: Bearer <token>" with the install's token
// (kept in kTokenFile, 0600, in the configuration folder), name the bound
// address and port in Host and carry no Origin. Without a token there is no
// service (a plain GET would let any web page in a local browser place calls).
//
// Requests run on the HTTP workers (up to kMaxWorkers at a time) and call the
// core directly.
class VorlixHttpAPIServer : public HttpServerListener {
public:
    // The port unless the product file gives "httpApiPort".
    static constexpr int kPort = 64004;
    static constexpr int kMaxWorkers = 20;
    static constexpr int kSocketTimeoutMs = 1000;
    static constexpr const char* kTokenFile = "httpapi.token";

    // Creates the server and the SNMP manager and starts the server; a server
    // that cannot start logs the ERROR line once and stays without service.
    // port -1 and trapPort 0 take the product file's values (0 binds any free
    // port).
    explicit VorlixHttpAPIServer(VorlixCore* core, int port = -1, int trapPort = 0);
    ~VorlixHttpAPIServer() override;
    VorlixHttpAPIServer(const VorlixHttpAPIServer&) = delete;
    VorlixHttpAPIServer& operator=(const VorlixHttpAPIServer&) = delete;

    // remoteIP: the client's IPv4 address, first octet in the high byte.
    HttpActionResult handleRequest(const Url& request, unsigned remoteIP, int workerIndex) override;
    void onStarted() override {}
    void onStopped() override {}

    SnmpManager* getSnmpManager() const noexcept { return m_snmp.get(); }
    bool isRunning() const noexcept { return m_running; }
    // The port listened on; 0 when not running.
    int getPort() const;
    // Where the token lies.
    UniStr getTokenPath() const { return m_tokenPath; }

    // The "A+V" media type and "G711U,H264_B31" codec texts of one direction:
    // from the call's channels, or, for media negotiated by SDP, which make
    // no channels, from the negotiated direction and the format sent or last
    // received (a medium nothing has come in yet is not listed as received).
    static void describeChannels(TlcCall* call, bool output, UniStr& mediaType, UniStr& codecs);
    // The request log line: CR removed, LF made a blank, other control
    // characters written as "\xhh" so a request cannot forge log lines.
    static UniStr requestLogLine(unsigned remoteIP, const UniStrAbstract& url, const UniStrAbstract& answer);

private:
    HttpActionResult listCalls(const Url& request);
    HttpActionResult updateCfg(const Url& request);

    VorlixCore* m_core;
    UniLogger* m_logger;
    std::unique_ptr<SnmpManager> m_snmp;
    std::unique_ptr<HttpServer> m_server;
    UniStr m_tokenPath;
    bool m_running = false;
};
