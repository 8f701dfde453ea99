/*
 * Runs the engine as a console program. run parses options, prepares a runtime root with product,
 * logging and user configuration files, starts the SDK with synthetic audio, then drives a main
 * loop until quit. CommandReader turns standard input into lines and hands each to processCommand
 * on the loop. ConsoleListener prints every response and event as one redacted line from the
 * pump's thread, and posts work back to the loop for auto-answer and for quitting. The loop ends
 * after the "quit" response or by a timer armed at end of input; run then stops the SDK and closes
 * the WAV sink.
 */
#include "ios/vorlixctl/VorlixConsole.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/json/JSON.h"
#include "base/logging/UniRedact.h"
#include "base/platform/OsInfo.h"
#include "engine/core/VorlixCore.h"
#include "engine/platform/ProductInfo.h"
#include "engine/vorlixd/EngineDefaults.h"
#include "ios/sdk/VorlixSDK.h"
#include "base/platform/hardware/iOSHardwareCapabilities.h"
#include "ios/devices/iOSPlatformFactory.h"
#include "ios/sdk/iosCoreJSONWrapper.h"
#include "ios/sdk/iosVorlixCoreSDK.h"
#include "ios/platform/MainLoop.h"
#include "ios/platform/audio/AudioIO.h"
#include "jsonapi/CommandTableJSON.h"
#include "jsonapi/VorlixCoreJSON.h"

namespace {

// Bytes read per wakeup of the standard input source; a line may span several reads and is
// assembled in CommandReader's pending buffer.
constexpr size_t kReadChunk = 4096;
// At the end of input the console quits the engine behind the commands
// still queued, so that they are answered first; a busy engine gets this
// long before the console stops it anyway.
constexpr int64_t kEndOfInputWaitMs = 10000;
// Sent by the reader at end of input; its response reaches ConsoleListener::onResponse, which ends
// the loop.
constexpr const char* kQuitCommand = R"({"command":"quit","params":{}})";
// A line longer than this is not a command: it is dropped whole.
constexpr size_t kMaxLine = 1 << 20;
// The audio vorlixd's defaults give: a tone on the microphone, the
// loudspeaker into a WAV file of the root.
constexpr double kToneHz = 440;
constexpr const char* kSpeakerFile = "speaker.wav";
constexpr const char* kMicDevice = "Default Capture iOS";
constexpr const char* kSpeakerDevice = "Default Playback";

// Prints every delivery as one line, whole, in the pump's order; hands an
// incoming call to the main loop, which answers it when the configuration
// says so (vorlixd's policy), and ends the loop after the "quit" response.
// Runs on the pump's thread.
class ConsoleListener : public VorlixCoreSDKListener {
public:
    explicit ConsoleListener(MainLoop& loop) : m_loop(loop) {}

    // Prints first, so an incoming call notification appears on stdout before any answerCall it
    // causes. Only a callNotification whose details carry type STATE_INCOMING and an integer
    // lineNum goes further; a parse failure or a missing key ends it quietly.
    void onEvent(const std::string& eventName, const std::string& json) override {
        print(json);
        if (eventName == "callNotification") {
            JSON_object envelope;
            if (!envelope.parse(json)) return;
            const JSON_object* details = envelope.getObjectForKey("details");
            if (!details) return;
            std::string type;
            int line = -1;
            JSON_primitive* t = details->getPrimitivePtrForKey("type");
            JSON_primitive* l = details->getPrimitivePtrForKey("lineNum");
            if (!t || !t->getString(type) || type != "STATE_INCOMING" || !l || !l->getInt(line)) return;
            // The autoanswer flag is read on the main loop when the task runs, so the
            // configuration at that moment decides; with lineNum 2 the command sent is
            // {"command":"answerCall","params":{"lineNum":2}}.
            m_loop.async([line] {
                iosVorlixCoreSDK* sdk = VorlixSDK::sharedCoreSDK();
                VorlixCore* core = sdk->getWrapper()->getCoreJSON()->getCore();
                if (!core || !core->getCfgParams().autoanswer) return;
                sdk->processCommand("{\"command\":\"answerCall\",\"params\":{\"lineNum\":" + std::to_string(line) +
                                    "}}");
            });
        }
    }

    void onResponse(const std::string& commandName, const std::string& json) override {
        print(json);
        // quit is posted to the main loop rather than called here, since this runs on the pump's
        // thread; the quit response itself has already been printed.
        if (sameCommandName(commandName, "quit")) m_loop.async([this] { m_loop.quit(); });
    }

private:
    void print(const std::string& json) {
        // The envelope as one line; secret values masked.
        std::string line(UniRedact::redactJson(json).view());
        // Line breaks become spaces, so a pretty-printed body keeps its spacing but loses its
        // breaks and one delivery is always one output line.
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        line += '\n';
        // The lock keeps one line's write and flush together when prints overlap; flushing per
        // line lets a reader of the pipe see each delivery at once.
        std::lock_guard<std::mutex> g(m_outMutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    MainLoop& m_loop;
    std::mutex m_outMutex;
};

// Standard input as command lines, on the main loop.
class CommandReader {
public:
    CommandReader(MainLoop& loop, iosVorlixCoreSDK& sdk) : m_loop(loop), m_sdk(sdk) {}

    // The returned id is kept so that end of input can cancel this source.
    void start() { m_source = m_loop.addReadSource(STDIN_FILENO, [this] { onReadable(); }); }

private:
    void onReadable() {
        char buf[kReadChunk];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // Interrupted or would-block reads wait for the next wakeup; any other read error is
        // handled like end of input.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            // End of input: what is left is the last command; the "quit"
            // response then ends the loop.
            m_loop.cancel(m_source);
            // A last line without a trailing newline is still submitted, unless it was being
            // dropped for length.
            if (!m_dropping) submit(m_pending);
            m_pending.clear();
            m_sdk.processCommand(kQuitCommand);
            // If the quit response has not ended the loop within kEndOfInputWaitMs, this timer
            // quits it anyway.
            m_loop.after(kEndOfInputWaitMs, [this] { m_loop.quit(); });
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                if (!m_dropping) submit(m_pending);
                m_pending.clear();
                m_dropping = false;
            } else if (!m_dropping) {
                m_pending.push_back(buf[i]);
                // Once the buffer passes kMaxLine (1048576 bytes, so at byte 1048577) the line is
                // reported once and the rest of it is skipped up to the next newline, which clears
                // m_dropping without submitting anything.
                if (m_pending.size() > kMaxLine) {
                    std::fprintf(stderr, "vorlixctl: a line of more than %zu bytes was dropped\n", kMaxLine);
                    m_pending.clear();
                    m_dropping = true;
                }
            }
        }
    }

    void submit(const std::string& line) {
        // Lines of only blanks, tabs and carriage returns are skipped; any other line goes through
        // unchanged, a trailing carriage return included.
        if (line.find_first_not_of(" \t\r") == std::string::npos) return;
        m_sdk.processCommand(line);
    }

    MainLoop& m_loop;
    iosVorlixCoreSDK& m_sdk;
    MainLoop::Id m_source = 0;
    std::string m_pending;
    bool m_dropping = false;
};

// True only when stat succeeds and the path is a directory; a missing path or a plain file gives
// false.
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

const char* VorlixConsole::usage() {
    return "usage: vorlixctl [options]  (JSON command envelopes on stdin, one per line)\n"
           "  --root DIR          runtime root (default: a fresh private folder)\n"
           "  --product FILE      product file to install in the root\n"
           "  --model MODEL       device model string (default iPhone5,2)\n"
           "  --sip-port N        local SIP port (default 5060)\n"
           "  --rtp-ports LOW-HIGH  the ports the calls' RTP and RTCP take (default 4000-65535)\n"
           "  --answer-incoming   answer incoming calls\n"
           "  --log FILE          write the engine's log to FILE\n"
           "  --log-level LEVEL   ERROR, WARN, INFO (default) or DEBUG\n";
}

// Walks argv from index 1. The two switches take no value; every other known option consumes the
// next argument as its value, even one starting with "--". A repeated option keeps its last value.
// The first unknown option, missing value or bad value stops parsing with a message in error,
// leaving the fields set so far in o.
bool VorlixConsole::parseOptions(int argc, const char* const* argv, ConsoleOptions& o, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            continue;
        }
        if (a == "--answer-incoming") {
            o.answerIncoming = true;
            continue;
        }
        if (a != "--root" && a != "--product" && a != "--model" && a != "--sip-port" && a != "--rtp-ports" &&
            a != "--log" && a != "--log-level") {
            error = "unknown option: " + a;
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + a;
            return false;
        }
        const std::string v = argv[++i];
        if (a == "--root") o.root = v;
        if (a == "--product") o.product = v;
        if (a == "--log") o.logFile = v;
        if (a == "--model") {
            // One word of the product file: no line breaks or blanks.
            if (v.empty() || v.find_first_of(" \t\r\n=") != std::string::npos) {
                error = "bad model: " + v;
                return false;
            }
            o.model = v;
        }
        if (a == "--sip-port" && !EngineDefaults::parseInt(v.c_str(), 1, 65535, o.sipPort)) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
        if (a == "--rtp-ports" && !EngineDefaults::parsePortRange(v, o.rtpPortLow, o.rtpPortHigh)) {
            error = "bad value for " + a + ": " + v;
            return false;
        }
        if (a == "--log-level") {
            if (v != "ERROR" && v != "WARN" && v != "INFO" && v != "DEBUG") {
                error = "bad log level: " + v;
                return false;
            }
            o.logLevel = v;
        }
    }
    return true;
}

int VorlixConsole::run(int argc, const char* const* argv) {
    ConsoleOptions o;
    std::string error;
    if (!parseOptions(argc, argv, o, error)) {
        std::fprintf(stderr, "vorlixctl: %s\n%s", error.c_str(), usage());
        return 2;
    }
    if (o.help) {
        std::fputs(usage(), stdout);
        return 0;
    }
    // With SIGPIPE ignored, writing to a closed stdout returns an error instead of ending the
    // process mid-run.
    signal(SIGPIPE, SIG_IGN);

    // An empty result means the root could not be made; o.root itself may be empty when a fresh
    // folder was asked for.
    const std::string root = EngineDefaults::prepareRoot(o.root, "vorlixctl");
    if (root.empty()) {
        std::fprintf(stderr, "vorlixctl: cannot make the runtime root %s\n", o.root.c_str());
        return 1;
    }
    OsInfo::setRootFolder(root);
    // A root without an appdata folder takes its resources from VORLIX_RESOURCE_DIR.
    if (!isDirectory(root + "/appdata")) OsInfo::setResourceFolder(VORLIX_RESOURCE_DIR);
    EngineDefaultsOptions defaults;
    defaults.product = o.product;
    defaults.sipPort = o.sipPort;
    defaults.rtpPortLow = o.rtpPortLow;
    defaults.rtpPortHigh = o.rtpPortHigh;
    defaults.autoanswer = o.answerIncoming;
    // The phone's audio devices, over the synthetic hardware set up below.
    defaults.micDevice = kMicDevice;
    defaults.speakerDevice = kSpeakerDevice;
    // The model key is updated after the product file is written, so it overrides the file's
    // value; an empty model leaves the file's own.
    if (!EngineDefaults::writeProductFile(root, defaults) ||
        (!o.model.empty() &&
         !EngineDefaults::updateKeys(root + "/" + ProductInfo::kFileName, "", {{"machineModel", o.model}}))) {
        std::fprintf(stderr, "vorlixctl: cannot write the product file in %s\n", root.c_str());
        return 1;
    }
    // The SDK reads "unilog.cfg" in the root before the engine exists.
    if (!o.logFile.empty() && !EngineDefaults::writeLogConfig(root, o.logFile, o.logLevel)) {
        std::fprintf(stderr, "vorlixctl: cannot write the logging configuration in %s\n", root.c_str());
        return 1;
    }

    MainLoop loop;
    MainLoop::setMain(&loop);
    iOSPlatformFactory::install();
    // initSDK comes after the main loop is registered, the platform factory is installed and the
    // log configuration is written.
    if (!VorlixSDK::initSDK()) {
        std::fprintf(stderr, "vorlixctl: the engine cannot be created\n");
        return 1;
    }
    // vorlixd's synthetic audio: the microphone hears a tone, the
    // loudspeaker writes "speaker.wav" in the root.
    const int rate = iOSHardwareCapabilities::getAudioSampleRate();
    AudioIO::shared().setSource(std::make_shared<SineSource>(kToneHz, rate));
    auto speaker = std::make_shared<WavFileSink>(root + "/" + kSpeakerFile, rate);
    if (!speaker->isOpen()) {
        std::fprintf(stderr, "vorlixctl: cannot write %s/%s\n", root.c_str(), kSpeakerFile);
        return 1;
    }
    AudioIO::shared().setSink(speaker);
    iosVorlixCoreSDK* sdk = VorlixSDK::getVorlixCoreSDK();
    VorlixCoreJSON* frontEnd = sdk->getWrapper()->getCoreJSON();
    // The main configuration's path is known only once the core exists, so the user configuration
    // is written after initSDK and before start.
    const std::string cfgPath(frontEnd->getCore()->getFile(VorlixCore::FILE_MAIN_CFG).getFullPath().c_str());
    if (!EngineDefaults::writeUserConfig(cfgPath, defaults)) {
        std::fprintf(stderr, "vorlixctl: cannot write the configuration %s\n", cfgPath.c_str());
        return 1;
    }

    // The listener and the stdin source are in place before the SDK starts; loop.run returns only
    // when quit is called, by the quit response or by the end-of-input timer.
    auto listener = std::make_shared<ConsoleListener>(loop);
    sdk->registerListener(listener);
    CommandReader reader(loop, *sdk);
    reader.start();
    sdk->start();
    loop.run();
    sdk->stop();
    // The file's header is complete once it is closed.
    AudioIO::shared().setSink(nullptr);
    speaker->close();
    MainLoop::setMain(nullptr);
    return 0;
}
