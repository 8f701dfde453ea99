/*
 * Implements the SNMP read endpoint in a chain of HTTP server listeners. handleRequest checks the
 * path and the api parameter, asks the subclass's getElement for the named value and builds the
 * result; any other request goes on to the next listener. Start and stop notifications are logged
 * and passed along the chain.
 */
#include "net/snmp/SnmpHttpListener.h"

#include "base/logging/LogText.h"
#include "base/logging/UniLogger.h"
#include "base/strings/UniStrBuf.h"
#include "net/sockets/NetUtils.h"

HttpActionListenerSNMP::HttpActionListenerSNMP(HttpServerListener* next)
    : m_next(next), m_log(UniLogger::getLogger("libbrantelsnmphttp.HttpActionListenerSNMP")) {
    m_log->debug("HttpActionListenerSNMP constructor invoked");
}

HttpActionListenerSNMP::~HttpActionListenerSNMP() { m_log->debug("HttpActionListenerSNMP destructor invoked"); }

void HttpActionListenerSNMP::onStarted() {
    m_log->info("HttpActionListenerSNMP started");
    if (m_next) m_next->onStarted();
}

void HttpActionListenerSNMP::onStopped() {
    m_log->info("HttpActionListenerSNMP stopped");
    if (m_next) m_next->onStopped();
}


namespace {

// The name arrives percent-decoded from a request: control characters in it
// would let a client forge whole log lines.
UniStr printable(const UniStr& text) { return logPrintable(text.view()); }

}  // namespace

HttpActionResult HttpActionListenerSNMP::handleRequest(const Url& request, unsigned remoteIP, int workerIndex) {
    m_log->debug("Receiving HTTP request for %s, invoked: \"%s\"", NetUtils::formatIPv4Address(remoteIP).c_str(),
                 request.text().c_str());
    HttpActionResult result;
    bool handled = false;
    const char* path = request.getPath();
    // One leading slash is dropped, so "/processor" and "processor" both match.
    if (*path == '/') ++path;
    if (std::string_view(path) != "processor") {
        result.setError(100, "Wrong request url");
    } else if (request.getParameter("api") != "snmpGet") {
        result.setError(100, "Unknown API");
    } else {
        // Only a request with both the right path and the right api counts as handled; from here
        // on, its own result is returned even when the name is missing or unknown.
        handled = true;
        if (Url::checkMandatoryParameters(request, result, "name")) {
            UniStr name = request.getParameter("name");
            m_log->info("SNMP GET: Received request for name=\"%s\"", printable(name).c_str());
            SNMPElement element(name);
            // getElement fills element.value; a false return becomes error 500.
            if (getElement(element)) {
                result.setResult(true);
                result.setValue("value", element.value.c_str());
                m_log->debug("SNMP GET: Returning snmp element [%s] for name=\"%s\"", printable(element.toString()).c_str(),
                             printable(name).c_str());
            } else {
                result.setError(500, "Unknown OID");
            }
        }
    }
    // Any branch that set no result field ends as res=false, so every answer carries one.
    if (!result.hasKey("res")) result.setResult(false);

    // An unhandled request with a next listener gets that listener's answer, and the error built
    // here is discarded.
    if (handled || !m_next) {
        if (m_log->isDebugEnabled()) m_log->debug("HTTP Response: \r\n%s", result.toString(false).c_str());
        return result;
    }
    m_log->debug("Forwarding HTTP request for %s, invoked: \"%s\"", NetUtils::formatIPv4Address(remoteIP).c_str(),
                 request.text().c_str());
    return m_next->handleRequest(request, remoteIP, workerIndex);
}
