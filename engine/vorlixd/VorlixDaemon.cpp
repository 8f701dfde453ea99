/*
 * Runs the engine as a console program. Options are parsed into DaemonOptions, SIGINT and SIGTERM
 * are moved onto a signalfd, and the runtime root, log setup, product file and synthetic audio
 * devices are prepared before a ConsoleApplication is made. The user configuration can only be
 * written once the application exists, because its path comes from the core, and it must be
 * written before init reads it. Engine threads hand call events through a hook into MainQueue,
 * whose eventfd wakes a poll loop that also watches the signalfd and an optional control FIFO.
 * With --call, the loop places the call, retries it while the endpoint starts, drops it on a
 * deadline and decides the exit code.
 */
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

#include "base/logging/UniLogger.h"
#include "base/containers/UniStrArray.h"
#include "base/platform/OsInfo.h"
#include "engine/core/EngineEvents.h"
#include "engine/httpapi/SnmpManager.h"
#include "engine/config/VorlixCfgParams.h"
#include "engine/core/VorlixCore.h"
#include "engine/core/VorlixCoreEv.h"
#include "engine/httpapi/VorlixHttpAPIServer.h"
#include "engine/platform/LinuxAudioDevices.h"
#include "engine/platform/ProductInfo.h"
#include "engine/vorlixd/ConsoleApplication.h"
#include "engine/vorlixd/DaemonControl.h"
#include "engine/vorlixd/EngineDefaults.h"

namespace {

using Clock = std::chrono::steady_clock;

// Pause between makeCall attempts while the endpoint is not ready yet.
constexpr int kMakeCallRetryMs = 100;
// Used twice: as the window after start in which makeCall failures are retried, and as the grace
// period after a drop before the loop gives up waiting for the call to end.
constexpr int kEndpointWaitMs = 10000;
// Counted from program start, not from placing the call: a call placed 2 s in that never connects
// is dropped 30 s after start.
constexpr int kConnectWaitMs = 30000;

// Work the engine's threads hand to the main thread, which wakes on the
// eventfd.
class MainQueue {
public:
    // The eventfd is a counter, not a semaphore. It is non-blocking, so reading it when the count
    // is already zero returns at once instead of hanging the main thread.
    MainQueue() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~MainQueue() {
        if (m_fd >= 0) ::close(m_fd);
    }
    struct CallEvent {
        int line, event, detail;
    };
    // Called on engine threads. The event is queued under the lock before the counter is raised,
    // so the wake-up it causes always finds the event in the deque.
    void push(const CallEvent& e) {
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_events.push_back(e);
        }
        const uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }
    // One read resets the counter to zero, and every queued event is drained in one batch. An
    // event pushed between the read and the lock lands in this batch, and its counter bump later
    // causes one wake-up that finds the queue empty.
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

// The newline is joined first so each notification leaves in one fwrite, and the flush hands it at
// once to a reader on a pipe.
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
           "  --rtp-ports LOW-HIGH  the ports RTP and RTCP take (default 4000-65535)\n"
           "  --speaker-wav FILE  the WAV file the speaker writes\n"
           "  --tone HZ           the synthetic microphone's tone (default 440)\n"
           "  --call URI          place one call, drop it after --duration seconds, exit\n"
           "  --duration SEC      seconds a --call stays connected (default 5)\n"
           "  --autoanswer        answer incoming calls\n"
           "  --h224              offer the H.224 data medium (far-end camera control)\n"
           "  --http-port N       local HTTP API port in broadcast mode (default 64004)\n"
           "  --trap-port N       SNMP trap port (default 65402)\n"
           "  --quiet             print only call (keys the far end sends too) and endpoint notifications\n"
           "  --log FILE          write the engine's log to FILE\n"
           "  --log-level LEVEL   ERROR, WARN, INFO (default) or DEBUG\n"
           "  --camera NAME       the camera (\"Test Pattern Camera\": the product file's test pattern)\n"
           "  --appdata DIR       the resource folder (status slides, sounds)\n"
           "  --control FIFO      read control commands (hold, privacy, record, videoformat, snapshot, dtmf, fecc) from FIFO\n";
}

// argv[0] is skipped. needValue consumes the following argument by advancing i, and a repeated
// option overwrites the earlier value. For example, "--sip-port 70000" fails parseInt against [1,
// 65535] and yields "bad value for --sip-port: 70000".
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
            if (!EngineDefaults::parseInt(v, low, high, out)) {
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
        } else if (a == "--h224") {
            o.h224 = true;
        } else if (a == "--root" || a == "--product" || a == "--speaker-wav" || a == "--call" || a == "--mode" ||
                   a == "--log" || a == "--log-level" || a == "--camera" || a == "--appdata" || a == "--control") {
            // The value is stored before the log level and mode are checked, so their error
            // messages can quote it.
            const char* v = needValue();
            if (!v) return false;
            if (a == "--root") o.root = v;
            if (a == "--product") o.product = v;
            if (a == "--speaker-wav") o.speakerWav = v;
            if (a == "--call") o.callUri = v;
            if (a == "--log") o.logFile = v;
            if (a == "--camera") o.camera = v;
            if (a == "--appdata") o.appdata = v;
            if (a == "--control") o.control = v;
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
        } else if (a == "--rtp-ports") {
            const char* v = needValue();
            if (!v) return false;
            if (!EngineDefaults::parsePortRange(v, o.rtpPortLow, o.rtpPortHigh)) {
                error = "bad value for " + a + ": " + v;
                return false;
            }
        } else if (a == "--http-port") {
            // Unlike the SIP and trap ports, 0 is accepted here.
            if (!number(0, 65535, o.httpPort)) return false;
        } else if (a == "--trap-port") {
            if (!number(1, 65535, o.trapPort)) return false;
        } else if (a == "--duration") {
            // A duration of 0 drops the call as soon as it connects.
            if (!number(0, 86400, o.durationSec)) return false;
        } else if (a == "--tone") {
            int hz = 0;
            // Read as an integer in [20, 7900] and stored into the double field. The default of 0
            // leaves the microphone untouched below.
            if (!number(20, 7900, hz)) return false;
            o.toneHz = hz;
        } else if (a == "-minimized" || a == "-caprgb") {
            // The application's own switches, read by parseCommandLine.
        } else {
            error = "unknown option: " + a;
            return false;
        }
    }
    return true;
}

std::string VorlixDaemon::prepareRoot(const std::string& root) { return EngineDefaults::prepareRoot(root, "vorlixd"); }

bool VorlixDaemon::updateKeys(const std::string& path, const std::string& section,
                              const std::map<std::string, std::string>& values) {
    return EngineDefaults::updateKeys(path, section, values);
}

EngineDefaultsOptions VorlixDaemon::defaultsOptions(const DaemonOptions& o) {
    EngineDefaultsOptions d;
    d.product = o.product;
    d.mode = o.mode;
    d.sipPort = o.sipPort;
    d.rtpPortLow = o.rtpPortLow;
    d.rtpPortHigh = o.rtpPortHigh;
    d.autoanswer = o.autoanswer;
    d.httpPort = o.httpPort;
    d.trapPort = o.trapPort;
    d.camera = o.camera;
    return d;
}

bool VorlixDaemon::writeProductFile(const std::string& root, const DaemonOptions& o) {
    return EngineDefaults::writeProductFile(root, defaultsOptions(o));
}

bool VorlixDaemon::writeUserConfig(const std::string& path, const DaemonOptions& o) {
    return EngineDefaults::writeUserConfig(path, defaultsOptions(o));
}

// Exit code 2 means an option error, and 1 means a setup failure or a --call that failed.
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
    // Non-blocking, so the read after poll never waits.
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
    // The log configuration is written and the logger initialised only when --log is given.
    // Otherwise UniLogger keeps its own setup.
    if (!o.logFile.empty()) {
        const std::string cfg = root + "/unilog.cfg";
        if (!EngineDefaults::writeLogConfig(root, o.logFile, o.logLevel)) {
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
    // Each spec is taken by value, changed and handed back through add. The specs are left alone
    // without --tone or --speaker-wav.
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

    // Declared outside the application's block so it outlives the application, whose call-event
    // hook captures it by reference.
    MainQueue queue;
    int exitCode = 0;
    {
        ConsoleApplication app(kAppName, stdout, o.quiet);
        VorlixCore* core = app.getCore();
        if (!o.appdata.empty()) app.setResourceFolder(o.appdata);
        DaemonControl control;
        // An early return inside this block still destroys the application and the control object.
        const int controlFd = o.control.empty() ? -1 : DaemonControl::open(o.control);
        if (!o.control.empty() && controlFd < 0) {
            std::fprintf(stderr, "vorlixd: cannot open the control FIFO %s\n", o.control.c_str());
            return 1;
        }
        // The hook runs on engine threads, so it only queues. Answering and the call bookkeeping
        // happen on the main thread in the loop.
        app.setCallEventHook([&queue](int line, int event, int detail) { queue.push({line, event, detail}); });
        const std::string cfgPath(core->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
        if (!writeUserConfig(cfgPath, o)) {
            std::fprintf(stderr, "vorlixd: cannot write the configuration %s\n", cfgPath.c_str());
            return 1;
        }

        // The front end's start-up: arguments, init, the default user
        // settings when asked for them, and the endpoints once initialised.
        UniLogger* log = UniLogger::getLogger("VorlixApplication");
        app.parseCommandLine(argc, argv);
        // init returns a bit mask where 0 means success. When it asks for user settings, the
        // default settings are given and init is retried exactly once.
        uint64_t mask = core->init();
        VorlixApplication::logCoreResult(mask, log);
        if (mask & CORE_RESULT_ERR_REQUEST_USERSETTINGS) {
            core->setUserSettings(UserSettingsParams());
            mask = core->init();
            VorlixApplication::logCoreResult(mask, log);
        }
        char maskText[32];
        // The mask is printed as 16 hex digits: a mask of 0x5 becomes "0000000000000005".
        std::snprintf(maskText, sizeof maskText, "%016llx", static_cast<unsigned long long>(mask));
        printLine(std::string("{\"notification\":\"") + (mask == 0 ? "initCompleted" : "initResult") +
                  "\",\"root\":\"" + root + "\",\"mask\":\"" + maskText + "\"}");
        if (mask == 0) {
            // The media a call offers follow the options: the H.224 data
            // medium only with --h224, and video sent only with a camera
            // (without one it is received only), so that a call without
            // either is audio only and reports only audio.
            VorlixCfgParams p = core->getCfgParams();
            if (o.h224) p.enableH224 = true;
            p.useH224 = o.h224;
            // With no camera, or the "-" placeholder, the video classes are cleared from what a
            // call sends, so video is received only.
            if (p.cameraDevice.isEmpty() || p.cameraDevice == "-") p.capClassesTxEnabled &= ~kCfgVideoClasses;
            core->setCfgParams(p, true, true, true);
        }
        // The SIP and H.323 endpoints start only after a fully successful init.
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
        // A --call with a failed init exits 1 without entering the loop. Without --call the loop
        // runs even after a failed init, until a signal arrives.
        bool callPlaced = false, connected = false, done = calling && mask != 0;
        const Clock::time_point started = Clock::now();
        Clock::time_point nextTry = started, dropAt = Clock::time_point::max();
        bool dropped = false;

        while (!done) {
            const Clock::time_point now = Clock::now();
            if (calling && !callPlaced && now >= nextTry) {
                const int r = app.makeCall(0, UniStr(o.callUri), false, UniStr(), UniStr(), UniStr(), nullptr);
                // makeCall returns 0 when the call is placed. The connect deadline is then armed.
                if (r == 0) {
                    callPlaced = true;
                    dropAt = started + std::chrono::milliseconds(kConnectWaitMs);
                } else if ((r == VorlixCore::MAKECALL_NO_ENDPOINT ||
                            (r == VorlixCore::MAKECALL_NOT_REGISTERED && !core->isPXSMode())) &&
                           now - started < std::chrono::milliseconds(kEndpointWaitMs)) {
                    // The endpoint is still starting or registering.
                    nextTry = now + std::chrono::milliseconds(kMakeCallRetryMs);
                } else {
                    printLine(std::string("{\"notification\":\"callNotStarted\",\"result\":") + std::to_string(r) +
                              ",\"reason\":\"" + VorlixCore::getMakeCallResultName(r) + "\"}");
                    exitCode = 1;
                    break;
                }
            }
            // Reached either by the connect deadline or by the duration after connecting,
            // whichever dropAt currently holds.
            if (callPlaced && !dropped && now >= dropAt) {
                app.dropCall(0, 0);
                dropped = true;
                // A call that never ends after the drop still lets us go.
                dropAt = now + std::chrono::milliseconds(kEndpointWaitMs);
            } else if (dropped && now >= dropAt) {
                // The call never reported its end within the grace period.
                exitCode = connected ? 0 : 1;
                break;
            }

            int timeoutMs = -1;
            // Folds each deadline into timeoutMs as the nearest one, clamped to 0..60000 ms. For
            // example, nextTry 250 ms away with no call placed gives 250. With no deadline
            // timeoutMs stays -1, and poll waits until an fd is ready.
            auto until = [&](Clock::time_point t) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
                const int v = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(ms, 60000)));
                timeoutMs = timeoutMs < 0 ? v : std::min(timeoutMs, v);
            };
            if (calling && !callPlaced) until(nextTry);
            if (callPlaced) until(dropAt);
            pollfd fds[3] = {{sfd, POLLIN, 0}, {queue.fd(), POLLIN, 0}, {controlFd, POLLIN, 0}};
            // Without a control FIFO only the first two entries are polled. A poll error other
            // than EINTR leaves the loop with the exit code as it stands.
            if (::poll(fds, controlFd >= 0 ? 3 : 2, timeoutMs) < 0 && errno != EINTR) break;
            // Control commands are run before the signal check, so commands already waiting are
            // still applied in the round a stop signal arrives.
            if (controlFd >= 0 && (fds[2].revents & POLLIN)) control.readAndRun(controlFd, *core);
            // A stop signal ends the program with 0, even while a --call is in progress.
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                (void)!::read(sfd, &info, sizeof info);
                exitCode = 0;
                break;
            }
            if (!(fds[1].revents & POLLIN)) continue;
            for (const MainQueue::CallEvent& e : queue.take()) {
                // autoanswer is read from the current configuration for each incoming event, and
                // applies to any line, not only the --call line.
                if (e.event == CALL_EVENT_STATE_INCOMING && core->getCfgParams().autoanswer) app.answerCall(e.line);
                if (!calling || e.line != 0) continue;
                if (e.event == CALL_EVENT_STATE_CONNECTED && !connected) {
                    connected = true;
                    // The duration is counted from the connect and replaces the connect deadline.
                    // Only the first connect event arms it.
                    dropAt = Clock::now() + std::chrono::seconds(o.durationSec);
                }
                // A termination counts only once the call was placed. It is 0 only if the call had
                // connected first.
                if (e.event == CALL_EVENT_STATE_TERMINATED && callPlaced) {
                    exitCode = connected ? 0 : 1;
                    done = true;
                }
            }
        }
        // The application is stopped before its block ends, and the signalfd is closed only after
        // the application is gone.
        app.stop();
        if (controlFd >= 0) ::close(controlFd);
    }
    ::close(sfd);
    return exitCode;
}
