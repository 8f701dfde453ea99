#pragma once

// baresip (Debian's package) as a second SIP user agent on 127.0.0.1: a
// configuration folder of its own, reserved ports, a sine tone as its
// microphone, a test picture as its camera, what it decodes kept (audio
// by its sndfile module, pictures by its snapshot module), its SIP trace
// in its output and its console on UDP for commands.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include "base/tests/support/TestPorts.h"
#include "engine/tests/support/ChildProcess.h"

struct Baresip {
    static constexpr const char* kModules = "/usr/lib/baresip/modules";
    static constexpr int kToneHz = 880;

    // Why baresip cannot run here; empty when it can.
    static std::string unavailable() {
        if (std::system("command -v baresip >/dev/null 2>&1") != 0) return "baresip is not installed";
        for (const char* m : {"g711", "avcodec", "srtp", "dtls_srtp", "sndfile", "snapshot", "ausine", "fakevideo",
                              "cons", "aubridge", "account", "menu"})
            if (access((std::string(kModules) + "/" + m + ".so").c_str(), R_OK) != 0)
                return std::string("baresip has no module ") + m;
        return std::string();
    }

    // Starts it with its folder in dir and the account's extra parameters
    // (";mediaenc=srtp-mand", ";answermode=auto" ...); commands run once it
    // is up; it quits after limitSec. False when it did not come up.
    bool start(const std::string& folder, const std::string& accountParams,
               const std::vector<std::string>& commands = {}, int limitSec = 60) {
        dir = folder;
        const int first = vorlix_test::reservePorts(40);
        if (first == 0) return false;
        // SIP takes the port and the next (TLS) for itself.
        sipPort = first;
        consPort = first + 2;
        std::ofstream(dir + "/config") << "poll_method epoll\n"
                                       << "sip_listen 127.0.0.1:" << sipPort << "\n"
                                       << "net_interface 127.0.0.1\n"
                                       << "rtp_ports " << first + 8 << "-" << first + 39 << "\n"
                                       << "audio_player aubridge,sink\naudio_alert aubridge,sink\n"
                                       << "audio_source ausine," << kToneHz << "\n"
                                       << "ausrc_srate 48000\nauplay_srate 48000\n"
                                       << "ausrc_channels 2\nauplay_channels 2\n"
                                       << "video_source fakevideo,nil\nvideo_display fakevideo,nil\n"
                                       << "video_size 352x288\nvideo_bitrate 500000\nvideo_fps 15\n"
                                       << "avcodec_h264enc libx264\navcodec_h264dec h264\n"
                                       << "module_path " << kModules << "\n"
                                       << "module cons.so\nmodule g711.so\nmodule ausine.so\nmodule aubridge.so\n"
                                       << "module fakevideo.so\nmodule avcodec.so\nmodule sndfile.so\n"
                                       << "module snapshot.so\nmodule srtp.so\nmodule dtls_srtp.so\n"
                                       << "module_app account.so\nmodule_app menu.so\n"
                                       << "cons_listen 127.0.0.1:" << consPort << "\n"
                                       << "snd_path " << dir << "\n";
        std::ofstream(dir + "/accounts") << "<sip:bs@127.0.0.1:" << sipPort << ">;regint=0;audio_codecs=PCMU"
                                         << accountParams << "\n";
        std::vector<std::string> args = {"timeout", std::to_string(limitSec), "baresip", "-f", dir, "-s"};
        for (const std::string& c : commands) {
            args.push_back("-e");
            args.push_back(c);
        }
        return child.start(args) && child.waitOutput("baresip is ready.", 30000);
    }

    // One console command ("/hangup", "/snapshot_recv FILE" ...).
    bool command(const std::string& line) const {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(consPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string text = line + "\n";
        const bool sent = sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                          static_cast<ssize_t>(text.size());
        close(fd);
        return sent;
    }

    // The SDP lines (without CR) of the first SIP message in its trace
    // whose start line begins with startLine; empty when none.
    std::vector<std::string> tracedSdp(const std::string& startLine) {
        const std::string out = child.output();
        std::vector<std::string> lines;
        const size_t at = out.find("\n" + startLine);
        if (at == std::string::npos) return lines;
        size_t pos = out.find("\nv=0", at);
        if (pos == std::string::npos) return lines;
        for (++pos; pos < out.size();) {
            size_t end = out.find('\n', pos);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() < 2 || line[1] != '=') break;
            lines.push_back(line);
            pos = end + 1;
        }
        return lines;
    }

    // The WAV file its sndfile module wrote of what it decoded.
    std::string decodedWav() const {
        std::string found;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0) found = dir + "/" + name;
            }
            closedir(d);
        }
        return found;
    }

    std::string dir;
    int sipPort = 0;
    int consPort = 0;
    ChildProcess child;
};

// The samples of a 16-bit PCM WAV file of one channel and its rate, from
// its "fmt " and "data" chunks; empty when it is not one.
inline std::vector<int16_t> readPcmWav(const std::string& path, int& rate) {
    std::ifstream f(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    rate = 0;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return out;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    bool mono16 = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const size_t size = u32(at + 4);
        const size_t body = at + 8;
        if (id == "fmt " && body + 16 <= bytes.size()) {
            uint16_t format, channels, bits;
            std::memcpy(&format, bytes.data() + body, 2);
            std::memcpy(&channels, bytes.data() + body + 2, 2);
            std::memcpy(&bits, bytes.data() + body + 14, 2);
            rate = static_cast<int>(u32(body + 4));
            mono16 = format == 1 && channels == 1 && bits == 16;
        } else if (id == "data" && mono16) {
            // A file still being written declares no size yet, or more than
            // it holds: what it holds counts.
            const size_t held = bytes.size() - body;
            const size_t n = (size == 0 || size > held ? held : size) / 2;
            out.resize(n);
            if (n > 0) std::memcpy(out.data(), bytes.data() + body, n * 2);
            return out;
        }
        at = body + size + (size & 1);
    }
    return out;
}
