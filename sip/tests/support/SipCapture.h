#pragma once

// A dumpcap capture of SIP over loopback UDP and tshark to read it back,
// for tests that let an independent dissector judge our messages.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/tests/support/Wait.h"
#include "net/tests/support/http_support.h"
#include "net/tests/support/sipp_support.h"
#include "net/tests/support/tls_support.h"
#include "sip/tests/support/SipStack.h"

namespace sip_test {

inline bool hasCaptureTools() {
    return sipp_test::hasSipp() && access("/usr/bin/dumpcap", X_OK) == 0 && access("/usr/bin/tshark", X_OK) == 0;
}

class LoopbackCapture {
public:
    // Captures UDP on the ports (each decoded as SIP later) into file.
    // Empty when capturing, else why not (the test then skips).
    std::string start(const std::vector<int>& ports, const std::string& file) {
        m_file = file;
        m_ports = ports;
        const int probe = freeSipPort();
        std::string filter = "udp and (port " + std::to_string(probe);
        for (int p : ports) filter += " or port " + std::to_string(p);
        filter += ")";
        if (!m_capture.start({"timeout", "60", "dumpcap", "-q", "-i", "lo", "-P", "-f", filter, "-w", file, "-a",
                              "duration:55"}))
            return "dumpcap does not start";
        if (m_capture.waitLine("Capturing on", 5000).empty()) return "capturing on loopback is not permitted here";
        // dumpcap reports before its filter is in place: knock on the probe
        // port until a packet is in the file.
        const bool capturing = waitFor(
            [&] {
                knock(probe);
                return fileSize(file) > 24 || !m_capture.running();
            },
            8000);
        if (!capturing || fileSize(file) <= 24) return "capturing on loopback is not permitted here";
        return std::string();
    }
    void stop() { m_capture.stop(); }

    // The fields of every frame on the ports that matches displayFilter,
    // one tab-separated line each.
    std::vector<std::string> fields(const std::string& displayFilter, const std::vector<std::string>& names) {
        std::vector<std::string> a{"timeout", "30", "tshark", "-r", m_file};
        for (int p : m_ports) a.insert(a.end(), {"-d", "udp.port==" + std::to_string(p) + ",sip"});
        a.insert(a.end(), {"-Y", "(" + portFilter() + ") && (" + displayFilter + ")", "-T", "fields"});
        for (const std::string& f : names) a.insert(a.end(), {"-e", f});
        int code = -1;
        const std::string out = tls_test::runCommand(a, &code);
        EXPECT_EQ(code, 0) << out;
        return lines(out);
    }
    // Frames that are not SIP, malformed, or carry an expert error.
    std::vector<std::string> faults() {
        return fields("!sip || _ws.malformed || _ws.expert.severity >= \"error\"", {"frame.number", "_ws.col.Info"});
    }

    static void knock(int port) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(kLoopback);
        a.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
    }
    static long fileSize(const std::string& path) {
        struct stat st{};
        return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    // tshark's output lines, without its warning about running as root.
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line.compare(0, 16, "Running as user ") != 0) out.push_back(line);
        return out;
    }

private:
    std::string portFilter() const {
        std::string f;
        for (int p : m_ports) f += (f.empty() ? "" : " || ") + std::string("udp.port==") + std::to_string(p);
        return f.empty() ? "udp" : f;
    }

    http_test::Child m_capture;
    std::string m_file;
    std::vector<int> m_ports;
};

}  // namespace sip_test
