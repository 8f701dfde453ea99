#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "app/AppDelegate.h"
#include "app/QelCore.h"
#include "app/platform/HTTPClient.h"
#include "app/qelphone/DemoServers.h"
#include "app/qelphone/DeviceActions.h"
#include "app/qelphone/QelphoneOptions.h"
#include "app/qelphone/ScriptRunner.h"
#include "base/platform/OsInfo.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/platform/Application.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/NotificationCenter.h"
#include "ios/platform/ui/UIRenderer.h"
#include "ios/platform/ui/UIWindow.h"
#include "ios/platform/ui/UserInterface.h"
#ifdef VORLIX_HAVE_WEBFRONT
#include "app/web/WebFront.h"
#endif

#ifndef VORLIX_SOURCE_DIR
// Without a source folder from the build, resources default to ./appdata under the working
// directory (see the resource folder set below).
#define VORLIX_SOURCE_DIR "."
#endif

namespace {

// How long a sign-out at exit may take before the program ends anyway.
constexpr int kSignOutAtExitMs = 15000;

// Write end [1] is used by the signal handler and read end [0] by the main loop; both stay -1
// until pipe2 in main.
int g_signalPipe[2] = {-1, -1};

// Does nothing but write one byte, the signal number as a char, which is allowed in a handler. The
// pipe is non-blocking, so if it is full the byte is dropped rather than blocking; the reader
// keeps only the first signal anyway.
void onSignal(int signal) {
    const char c = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Uses XDG_RUNTIME_DIR when it is set and non-empty, else TMPDIR when set, else /tmp. mkdtemp
// replaces the six X's and creates the folder private to the user. Returns an empty string on
// failure, which main reports as no root.
std::string freshRoot() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string pattern = base + "/qelphone-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};
    return pattern;
}

// ok is false when the file cannot be opened. Reading goes through the buffer and leaves the file
// stream's state alone, so an empty readable file gives ok true and an empty text.
std::string readAll(const std::string& path, bool& ok) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return s.str();
}

}  // namespace

int main(int argc, char** argv) {
    QelphoneOptions options;
    std::string error;
    // Bad options print the reason and the usage and exit with 2, the same code as a script that
    // does not read.
    if (!QelphoneOptions::parse(argc, argv, options, error)) {
        std::cerr << "qelphone: " << error << "\n" << QelphoneOptions::usage();
        return 2;
    }
    if (options.help) {
        std::cout << QelphoneOptions::usage();
        return 0;
    }
    // The script is read and parsed before any folder or server exists, so a bad script exits with
    // 2 and leaves nothing behind.
    std::vector<ScriptStep> steps;
    if (!options.script.empty()) {
        bool ok = false;
        const std::string text = readAll(options.script, ok);
        if (!ok || !ScriptStep::parseScript(text, steps, error)) {
            // Reports "cannot be read" when the file failed, else the parser's message.
            std::cerr << "qelphone: " << options.script << ": " << (ok ? error : "cannot be read") << "\n";
            return 2;
        }
    }

    // The root: the one given, or a fresh private folder that goes at exit.
    const bool ownRoot = options.root.empty();
    const std::string root = ownRoot ? freshRoot() : options.root;
    // mkdir runs for both kinds of root. EEXIST is accepted, so a given root that exists is
    // reused. A fresh root already exists from mkdtemp and takes that path.
    if (root.empty() || (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)) {
        std::cerr << "qelphone: no root folder\n";
        return 1;
    }
    OsInfo::setRootFolder(root);
    // The engine logs into the root unless the root says otherwise.
    const std::string logConfig = root + "/unilog.cfg";
    // Written only when absent, so a configuration already in a reused root is kept. The level
    // comes from QELPHONE_LOG_LEVEL, else INFO; the file is made readable by the owner only.
    if (::access(logConfig.c_str(), F_OK) != 0) {
        std::ofstream(logConfig) << "rootCategory = " << (getenv("QELPHONE_LOG_LEVEL") ? getenv("QELPHONE_LOG_LEVEL") : "INFO")
                                 << ", F\nappender.F = FileAppender\nappender.F.File = " << root << "/engine.log\n";
        ::chmod(logConfig.c_str(), 0600);
    }
    OsInfo::setResourceFolder(options.resources.empty() ? std::string(VORLIX_SOURCE_DIR) + "/appdata"
                                                        : options.resources);

    ::signal(SIGPIPE, SIG_IGN);
    // The pipe is made before the handlers are installed, so a handler never writes to -1.
    // O_NONBLOCK keeps the handler from blocking, and O_CLOEXEC keeps the descriptors out of
    // programs started later.
    if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    ::signal(SIGINT, onSignal);
    ::signal(SIGTERM, onSignal);

    MainLoop loop;
    // Registers this loop as the process's main loop before anything is created on it.
    MainLoop::setMain(&loop);
    // A signal ends the program at once: the loop, a script's step under
    // way (a wait would otherwise run to its time-out), then the stand-ins.
    int stopSignal = 0;
    // Non-null only while runAll runs, so the read source can reach a runner only while it exists.
    ScriptRunner* script = nullptr;
    loop.addReadSource(g_signalPipe[0], [&] {
        char c = 0;
        // Reads one byte per wake-up and records only the first signal. Any signal quits the loop,
        // and a running script is stopped as well.
        if (::read(g_signalPipe[0], &c, 1) == 1 && stopSignal == 0) stopSignal = c;
        loop.quit();
        if (script) script->stop();
    });
    Application& application = Application::shared();
    application.setDeviceProfile(options.deviceProfile());

    int code = 0;
    {
        // The block ends before the root is removed, so the demo and everything made here are
        // destroyed while the folders under the root still exist.
        DemoServers::Paths paths = DemoServers::defaultPaths();
        if (!options.vorlixd.empty()) paths.vorlixd = options.vorlixd;
        DemoServers demo(root + "/demo", paths);
        // A low port above zero means --rtp-ports was given.
        if (options.rtpPortLow > 0) demo.setRtpPorts(options.rtpPortLow, options.rtpPortHigh);
        if (options.demo) {
            // A failed demo start removes a fresh root and exits with 1 before the engine is set
            // up.
            if (!demo.start(error)) {
                std::cerr << "qelphone: the demo did not start: " << error << "\n";
                if (ownRoot) std::filesystem::remove_all(root);
                return 1;
            }
            // Overwrites any product file left in a reused root by an earlier run.
            std::filesystem::copy_file(demo.productFile(), root + "/product.ini",
                                       std::filesystem::copy_options::overwrite_existing);
            HTTPClient::setCAFile(demo.providerCAFile());
            QelCore::setServerURLString(demo.providerURL());
        } else {
            // Without the demo, a CA file is set only when one was given.
            if (!options.caFile.empty()) HTTPClient::setCAFile(options.caFile);
            QelCore::setServerURLString(options.providerURL);
        }

        // The engine draws its in-call screen into the application's window.
        iOSPlatformFactory::install();
        // The platform factory is installed first, and the window is read only after launch; it is
        // dereferenced, so launch must have created it.
        auto delegate = AppDelegate::create(AppDelegate::Environment{});
        UserInterface::setDelegate(delegate);
        delegate->applicationDidFinishLaunchingWithOptions();
        UIWindow& window = *delegate->window();

#ifdef VORLIX_HAVE_WEBFRONT
        std::unique_ptr<WebFront> front;
        if (options.ui == "web") {
            WebFront::Options o;
            o.port = options.port;
            // The token file defaults to the library folder when none is given.
            o.tokenFile = options.tokenFile.empty() ? OsInfo::libraryFolder() + "/qelphone-token" : options.tokenFile;
            o.resourceFolder = OsInfo::resourceFolder();
            front = std::make_unique<WebFront>(window, application, loop, o);
            // A web front that fails sets code 1; the program then skips running and goes straight
            // to cleanup.
            if (!front->start()) {
                std::cerr << "qelphone: the web page could not start\n";
                code = 1;
            } else {
                std::cout << "qelphone: open " << front->address() << std::endl;
            }
        }
#else
        // Asking for the web page in a build without it is a setup failure, code 1.
        if (options.ui == "web") {
            std::cerr << "qelphone: built without the web front\n";
            code = 1;
        }
#endif
        // Tests wait for this "demo account" line on stdout before sending SIGTERM.
        if (options.demo)
            std::cout << "qelphone: demo account " << DemoServers::kDemoUser << " / " << DemoServers::kDemoPassword
                      << std::endl;

        if (code == 0) {
            if (!steps.empty()) {
                // Screenshots with relative paths go into the script's own folder. Device actions
                // go to DeviceActions with the shared application.
                ScriptRunner runner(window, loop, NotificationCenter::defaultCenter(),
                                    [&application](const std::string& a) { return DeviceActions::perform(application, a); },
                                    std::filesystem::path(options.script).parent_path().string());
                std::string report;
                script = &runner;
                // A signal handled before the runner existed has already quit the loop but could
                // not stop a runner, so the runner is stopped here and every step reports stopped.
                if (stopSignal != 0) runner.stop();
                code = runner.runAll(steps, report);
                // Cleared before the runner leaves scope, so the read source never calls a
                // destroyed runner.
                script = nullptr;
                if (code != 0) std::cerr << "qelphone: " << report << std::endl;
            } else if (!options.screenshot.empty()) {
                // Pumps the loop for 500 ms so pending UI work runs before the window is rendered.
                loop.runFor(500);
                UIRenderer renderer(&window);
                if (!renderer.writePNG(options.screenshot)) {
                    std::cerr << "qelphone: cannot write " << options.screenshot << "\n";
                    code = 1;
                }
            } else {
                // Runs until the loop is quit, for instance by a signal.
                loop.run();
            }
        }

        // Signs out so that the engine ends its calls and registration;
        // after a signal there is no time for that.
        auto core = delegate->qelCore();
        // Waits in 50 ms slices until the core's state is 0 or kSignOutAtExitMs has passed. After
        // a signal, both this wait and joining the logout threads are skipped, which keeps exit
        // quick.
        if (stopSignal == 0) {
            if (core && core->state() != 0) {
                core->logout();
                const int64_t until = loop.nowMs() + kSignOutAtExitMs;
                while (core->state() != 0 && loop.nowMs() < until) loop.runFor(50);
            }
            QelCore::joinLogoutThreads();
        }
#ifdef VORLIX_HAVE_WEBFRONT
        if (front) front->stop();
#endif
        demo.stop();
    }
    // Only a root this run created is deleted; a given root is kept.
    if (ownRoot) std::filesystem::remove_all(root);
    // _exit skips stream flushing and static destructors, so buffered output is flushed here
    // first.
    std::cout.flush();
    std::cerr.flush();
    // The engine's process-wide pools are not built to be torn down.
    _exit(code);
}
