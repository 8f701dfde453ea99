// A registrar played by sipp: what the endpoint tells its listener, and
// the pieces of sipp scenarios that answer and check a REGISTER.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "base/tests/support/Inbox.h"
#include "base/tests/support/Wait.h"
#include "telephony/call/TlcListeners.h"

namespace sip_test {

// What the endpoint tells its listener, as "reg:<status>:<reason>",
// "cred:<realm>:<retry>", "result:<realm>:<0|1>", "redirect:<host>:<port>".
class RegListener : public TlcEndpointListener {
public:
    Inbox<std::string> events;
    std::atomic<bool> refuseRetry{false};

    bool onNewCall(TlcCall*, CallApplicationParameters*) override { return false; }
    int onChangeRegStatus(TlcRegClient*, int status, const char*, const char* reason) override {
        events.add("reg:" + std::to_string(status) + ":" + reason);
        return 0;
    }
    bool onCredentialsRequest(const std::string& realm, std::string& user, std::string& password, std::string&,
                              bool retry) override {
        events.add("cred:" + realm + ":" + (retry ? "1" : "0"));
        if (retry && refuseRetry) return false;
        user = "alice";
        password = "secret";
        return true;
    }
    int onCredentialsResult(const std::string& realm, bool success) override {
        events.add("result:" + realm + ":" + (success ? "1" : "0"));
        return 0;
    }
    void onRegistrationRedirect(const std::string& host, int port) override {
        events.add("redirect:" + host + ":" + std::to_string(port));
    }

    // Forgets what came so far.
    void reset() { m_base = events.count(); }
    std::vector<std::string> recent() {
        auto all = events.all();
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(m_base.load(), all.size())));
        return all;
    }
    size_t count(const std::string& event) {
        const auto all = recent();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }
    bool waitEvent(const std::string& event, size_t n = 1, int ms = 15000) {
        return waitFor([&] { return count(event) >= n; }, ms);
    }
    std::string dump() {
        std::string s;
        for (const auto& e : recent()) s += e + "\n";
        return s;
    }

private:
    std::atomic<size_t> m_base{0};
};

// Waits until something accepts TCP connections on 127.0.0.1:port (a sipp
// still starting on a loaded machine).
inline bool waitListening(int port, int ms = 15000) {
    return waitFor(
        [&] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(0x7F000001);
            a.sin_port = htons(static_cast<uint16_t>(port));
            const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (!ok) usleep(20000);
            return ok;
        },
        ms);
}

inline const char* kReplyHead = R"(
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]SIPpTag01[call_number]
      [last_Call-ID:]
      [last_CSeq:]
)";

inline std::string reply(const std::string& status, const std::string& extra = "") {
    return "  <send><![CDATA[\n\n      SIP/2.0 " + status + kReplyHead + extra +
           "      Content-Length: 0\n\n    ]]></send>\n";
}

// A send element (reply()) after which the scenario goes on at label. sipp
// takes a message that arrives while the call still stands on a <nop> as
// unexpected, and a quick peer answers before sipp steps over one: a jump
// right after a send rides on the send itself.
inline std::string thenGoTo(std::string send, const std::string& label) {
    send.replace(send.find("<send"), 5, "<send next=\"" + label + "\"");
    return send;
}

inline std::string check(const std::string& regexp, const std::string& var) {
    return "      <ereg regexp=\"" + regexp + "\" search_in=\"msg\" check_it=\"true\" assign_to=\"" + var + "\"/>\n";
}

inline std::string scenario(const std::string& body, const std::string& refs) {
    const std::string references = refs.empty() ? "" : "  <Reference variables=\"" + refs + "\"/>\n";
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"registrar\">\n" + body + references +
           "</scenario>\n";
}

}  // namespace sip_test
