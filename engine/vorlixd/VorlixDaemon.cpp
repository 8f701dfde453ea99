#include "engine/vorlixd/VorlixDaemon.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/UniLogger.h"
#include "base/UniStrArray.h"
#include "base/platform/OsInfo.h"
#include "engine/EngineEvents.h"
#include "engine/SnmpManager.h"
#include "engine/VorlixCfgParams.h"
#include "engine/VorlixCore.h"
#include "engine/VorlixCoreEv.h"
#include "engine/VorlixHttpAPIServer.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/platform/ProductInfo.h"
#include "engine/vorlixd/ConsoleApplication.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMakeCallRetryMs = 100;
constexpr int kEndpointWaitMs = 10000;
constexpr int kConnectWaitMs = 30000;

bool parseInt(const char* text, int low, int high, int& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

bool mkdirs(const std::string& path) {
    if (path.empty()) return false;
    std::string part;
    std::stringstream in(path);
    std::string piece;
    if (path[0] == '/') part = "";
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        part = path.substr(0, pos);
        if (part.empty()) continue;
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool writeWhole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return ::chmod(path.c_str(), 0600) == 0;
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Work the engine's threads hand to the main thread, which wakes on the
// eventfd.
class MainQueue {
public:
    MainQueue() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~MainQueue() {
        if (m_fd >= 0) ::close(m_fd);
    }
    struct CallEvent {
        int line, event, detail;
    };
    void push(const CallEvent& e) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_events.push_back(e);
        }
        const uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }
    std::vector<CallEvent> take() {
        uint64_t n;
        (void)!::read(m_fd, &n, sizeof n);
        std::lock_guard<std::mutex> g(m_mutex);
        std::vector<CallEvent> out(m_events.begin(), m_events.end());
        m_events.clear();
        return out;
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::mutex m_mutex;
    std::deque<CallEvent> m_events;
};

void printLine(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

const char* VorlixDaemon::usage() {
    return "usage: vorlixd [options]\n"
           "  --root DIR          runtime root (default: a fresh private folder)\n"
           "  --product FILE      product file to install in the root\n"
           "  --mode MODE         standalone, broadcast or pxs\n"
           "  --sip-port N        local SIP port (default 5060)\n"
           "  --speaker-wav FILE  the WAV file the speaker writes\n"
           "  --tone HZ           the synthetic microphone's tone (default 440)\n"
           "  --call URI          place one call, drop it after --duration seconds, exit\n"
           "  --duration SEC      seconds a --call stays connected (default 5)\n"
           "  --autoanswer        answer incoming calls\n"
           "  --http-port N       local HTTP API port in broadcast mode (default 64004)\n"
           "  --trap-port N       SNMP trap port (default 65402)\n"
           "  --quiet             print only call and endpoint notifications\n"
           "  --log FILE          write the engine's log to FILE\n"
           "  --log-level LEVEL   ERROR, WARN, INFO (default) or DEBUG\n";
}

bool VorlixDaemon::parseOptions(int argc, const char* const* argv, DaemonOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needValue = [&]() -> const char* {
            if (!next) {
                error = "missing value for " + a;
                return nullptr;
            }
            ++i;
            return next;
        };
        auto number = [&](int low, int high, int& out) {
            const char* v = needValue();
            if (!v) return false;
            if (!parseInt(v, low, high, out)) {
                error = "bad value for " + a + ": " + v;
                return false;
            }
            return true;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--quiet" || a == "-q") {
            o.quiet = true;
        } else if (a == "--autoanswer") {
            o.autoanswer = true;
        } else if (a == "--root" || a == "--product" || a == "--speaker-wav" || a == "--call" || a == "--mode" ||
                   a == "--log" || a == "--log-level") {
            const char* v = needValue();
            if (!v) return false;
            if (a == "--root") o.root = v;
            if (a == "--product") o.product = v;
            if (a == "--speaker-wav") o.speakerWav = v;
            if (a == "--call") o.callUri = v;
            if (a == "--log") o.logFile = v;
            if (a == "--log-level") {
                o.logLevel = v;
                if (o.logLevel != "ERROR" && o.logLevel != "WARN" && o.logLevel != "INFO" && o.logLevel != "DEBUG") {
                    error = "bad log level: " + o.logLevel;
                    return false;
                }
            }
            if (a == "--mode") {
                o.mode = v;
                if (o.mode != "standalone" && o.mode != "broadcast" && o.mode != "pxs") {
                    error = "bad mode: " + o.mode;
                    return false;
                }
            }
        } else if (a == "--sip-port") {
            if (!number(1, 65535, o.sipPort)) return false;
        } else if (a == "--http-port") {
            if (!number(0, 65535, o.httpPort)) return false;
        } else if (a == "--trap-port") {
            if (!number(1, 65535, o.trapPort)) return false;
        } else if (a == "--duration") {
            if (!number(0, 86400, o.durationSec)) return false;
        } else if (a == "--tone") {
            int hz = 0;
            if (!number(20, 7900, hz)) return false;
            o.toneHz = hz;
        } else if (a == "-minimized" || a == "-caprgb") {
            // The application's own switches, read by processCommandLine.
        } else {
            error = "unknown option: " + a;
            return false;
        }
    }
    return true;
}

std::string VorlixDaemon::prepareRoot(const std::string& root) {
    if (!root.empty()) return mkdirs(root) ? root : std::string();
    std::string base;
    for (const char* env : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(env);
        if (v && *v && access(v, W_OK) == 0) {
            base = v;
            break;
        }
    }
    if (base.empty()) base = "/tmp";
    std::string templ = base + "/vorlixd-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool VorlixDaemon::updateKeys(const std::string& path, const std::string& section,
                              const std::map<std::string, std::string>& values) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    const std::string header = section.empty() ? std::string() : "[" + section + "]";
    std::map<std::string, std::string> missing = values;
    bool inSection = section.empty();
    size_t insertAt = section.empty() ? lines.size() : std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            inSection = t == header;
            if (inSection) insertAt = i + 1;
            continue;
        }
        const size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string key = trim(t.substr(0, eq));
        auto it = missing.find(key);
        if (it == missing.end()) continue;
        lines[i] = key + " = " + it->second;
        missing.erase(it);
    }
    if (insertAt == std::string::npos) {
        lines.push_back(header);
        insertAt = lines.size();
    }
    std::vector<std::string> added;
    for (const auto& [k, v] : missing) added.push_back(k + " = " + v);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return writeWhole(path, text);
}

bool VorlixDaemon::writeProductFile(const std::string& root, const DaemonOptions& o) {
    const std::string path = root + "/" + ProductInfo::kFileName;
    if (!o.product.empty()) {
        std::ifstream in(o.product);
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        if (!writeWhole(path, text.str())) return false;
    } else if (access(path.c_str(), F_OK) != 0) {
        // Loopback only, G.711 A-law and µ-law; video joins with the camera.
        if (!writeWhole(path, "# vorlixd defaults\n"
                              "broadcastMode = 0\n"
                              "pxsMode = 0\n"
                              "localAddresses = loopback\n"
                              "codecClasses = 0x6\n"))
            return false;
    }
    std::map<std::string, std::string> keys;
    if (o.mode == "standalone") keys = {{"broadcastMode", "0"}, {"pxsMode", "0"}};
    if (o.mode == "broadcast") keys = {{"broadcastMode", "1"}, {"pxsMode", "0"}};
    if (o.mode == "pxs") keys = {{"broadcastMode", "0"}, {"pxsMode", "1"}};
    if (o.httpPort >= 0) keys["httpApiPort"] = std::to_string(o.httpPort);
    if (o.trapPort > 0) keys["snmpTrapPort"] = std::to_string(o.trapPort);
    return keys.empty() || updateKeys(path, "", keys);
}

bool VorlixDaemon::writeUserConfig(const std::string& path, const DaemonOptions& o) {
    if (!mkdirs(parentOf(path))) return false;
    std::map<std::string, std::string> keys;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        keys = {{"curSIP_alias", "vorlixd"},
                {"curSIP_localport", "5060"},
                {"curUseH323", "0"},
                // UDP as plain SIP peers (sipp) speak it.
                {"curSIP_useUDP", "1"},
                {"curSIP_useTCP", "0"},
                {"micDevice", "Sine Microphone"},
                {"speakerDevice", "WAV Speaker"},
                {"cameraDevice", "-"},
                {"autoanswer", "0"}};
    }
    if (o.sipPort > 0) keys["curSIP_localport"] = std::to_string(o.sipPort);
    if (o.autoanswer) keys["autoanswer"] = "1";
    std::string section(kAppName);
    for (char& c : section) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return keys.empty() || updateKeys(path, section, keys);
}

int VorlixDaemon::run(int argc, const char* const* argv) {
    DaemonOptions o;
    std::string error;
    if (!parseOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "vorlixd: %s\n%s", error.c_str(), usage());
        return 2;
    }
    if (o.help) {
        std::fputs(usage(), stdout);
        return 0;
    }

    // Every thread the engine starts inherits the blocked signals: only the
    // main thread takes them, through the signalfd.
    signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int sfd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) {
        std::perror("vorlixd: signalfd");
        return 1;
    }

    const std::string root = prepareRoot(o.root);
    if (root.empty()) {
        std::fprintf(stderr, "vorlixd: cannot make the runtime root %s\n", o.root.c_str());
        return 1;
    }
    OsInfo::setRootFolder(root);
    if (!o.logFile.empty()) {
        // Every category at one level into one file.
        char cwd[4096] = ".";
        if (o.logFile[0] != '/' && !getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
        const std::string logFile = o.logFile[0] == '/' ? o.logFile : std::string(cwd) + "/" + o.logFile;
        const std::string cfg = root + "/unilog.cfg";
        if (!writeWhole(cfg, "rootCategory = " + o.logLevel + ", F\nappender.F = FileAppender\nappender.F.File = " +
                                 logFile + "\n")) {
            std::fprintf(stderr, "vorlixd: cannot write %s\n", cfg.c_str());
            return 1;
        }
        UniStrArray candidates;
        candidates.add(cfg.c_str());
        UniLogger::init(candidates);
    }
    if (!writeProductFile(root, o)) {
        std::fprintf(stderr, "vorlixd: cannot write the product file in %s\n", root.c_str());
        return 1;
    }

    LinuxAudioDeviceCatalog& catalog = LinuxAudioDeviceCatalog::instance();
    for (LinuxAudioDeviceSpec mic : catalog.list(UniDevice::CAPTURER_AUDIO))
        if (mic.name == "Sine Microphone" && o.toneHz > 0) {
            mic.frequency = o.toneHz;
            catalog.add(mic);
        }
    for (LinuxAudioDeviceSpec speaker : catalog.list(UniDevice::RENDERER_AUDIO))
        if (speaker.name == "WAV Speaker" && !o.speakerWav.empty()) {
            speaker.wavPath = o.speakerWav;
            catalog.add(speaker);
        }

    MainQueue queue;
    int exitCode = 0;
    {
        ConsoleApplication app(kAppName, stdout, o.quiet);
        VorlixCore* core = app.getCore();
        app.setCallEventHook([&queue](int line, int event, int detail) { queue.push({line, event, detail}); });
        const std::string cfgPath(core->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        if (!writeUserConfig(cfgPath, o)) {
            std::fprintf(stderr, "vorlixd: cannot write the configuration %s\n", cfgPath.c_str());
            return 1;
        }

        // The front end's start-up: arguments, init, the default user
        // settings when asked for them, and the endpoints once initialised.
        UniLogger* log = UniLogger::getLogger("VorlixApplication");
        app.processCommandLine(argc, argv);
        uint64_t mask = core->init();
        VorlixApplication::logCoreResult(mask, log);
        if (mask & CORE_RESULT_ERR_REQUEST_USERSETTINGS) {
            core->setUserSettings(UserSettingsParams());
            mask = core->init();
            VorlixApplication::logCoreResult(mask, log);
        }
        char maskText[32];
        std::snprintf(maskText, sizeof maskText, "%016llx", static_cast<unsigned long long>(mask));
        printLine(std::string("{\"notification\":\"") + (mask == 0 ? "initCompleted" : "initResult") +
                  "\",\"root\":\"" + root + "\",\"mask\":\"" + maskText + "\"}");
        if (mask == 0) {
            core->postEvent(CORE_EV_INIT_ENDPOINT_SIP, "");
            core->postEvent(CORE_EV_INIT_ENDPOINT_H323, "");
        }
        if (auto api = core->getHttpAPIServer())
            printLine("{\"notification\":\"httpApiNotification\",\"running\":" +
                      std::string(api->isRunning() ? "true" : "false") + ",\"port\":" +
                      std::to_string(api->getPort()) + ",\"tokenFile\":\"" + api->getTokenPath().c_str() + "\"}");

        const bool calling = !o.callUri.empty();
        if (calling && mask != 0) exitCode = 1;
        bool callPlaced = false, connected = false, done = calling && mask != 0;
        const Clock::time_point started = Clock::now();
        Clock::time_point nextTry = started, dropAt = Clock::time_point::max();
        bool dropped = false;

        while (!done) {
            const Clock::time_point now = Clock::now();
            if (calling && !callPlaced && now >= nextTry) {
                const int r = app.makeCall(0, UniStr(o.callUri), false, UniStr(), UniStr(), UniStr(), nullptr);
                if (r == 0) {
                    callPlaced = true;
                    dropAt = started + std::chrono::milliseconds(kConnectWaitMs);
                } else if (r == VorlixCore::MAKECALL_NO_ENDPOINT &&
                           now - started < std::chrono::milliseconds(kEndpointWaitMs)) {
                    nextTry = now + std::chrono::milliseconds(kMakeCallRetryMs);
                } else {
                    printLine(std::string("{\"notification\":\"callNotStarted\",\"result\":") + std::to_string(r) +
                              ",\"reason\":\"" + VorlixCore::getMakeCallResultName(r) + "\"}");
                    exitCode = 1;
                    break;
                }
            }
            if (callPlaced && !dropped && now >= dropAt) {
                app.dropCall(0, 0);
                dropped = true;
                // A call that never ends after the drop still lets us go.
                dropAt = now + std::chrono::milliseconds(kEndpointWaitMs);
            } else if (dropped && now >= dropAt) {
                exitCode = connected ? 0 : 1;
                break;
            }

            int timeoutMs = -1;
            auto until = [&](Clock::time_point t) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                const int v = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(ms, 60000)));
                timeoutMs = timeoutMs < 0 ? v : std::min(timeoutMs, v);
            };
            if (calling && !callPlaced) until(nextTry);
            if (callPlaced) until(dropAt);
            pollfd fds[2] = {{sfd, POLLIN, 0}, {queue.fd(), POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                (void)!::read(sfd, &info, sizeof info);
                exitCode = 0;
                break;
            }
            if (!(fds[1].revents & POLLIN)) continue;
            for (const MainQueue::CallEvent& e : queue.take()) {
                if (e.event == CALL_EVENT_STATE_INCOMING && core->getCfgParams().autoanswer) app.answerCall(e.line);
                if (!calling || e.line != 0) continue;
                if (e.event == CALL_EVENT_STATE_CONNECTED && !connected) {
                    connected = true;
                    dropAt = Clock::now() + std::chrono::seconds(o.durationSec);
                }
                if (e.event == CALL_EVENT_STATE_TERMINATED && callPlaced) {
                    exitCode = connected ? 0 : 1;
                    done = true;
                }
            }
        }
        app.stop();
    }
    ::close(sfd);
    return exitCode;
}
