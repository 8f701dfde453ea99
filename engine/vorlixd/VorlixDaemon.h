#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/vorlixd/EngineDefaults.h"

// vorlixd: the engine as a program. It starts a core from the runtime root
// (writing its built-in defaults there on first use), drives the start-up as
// the JSON front end does, prints every notification as one JSON line and
// stops on SIGINT or SIGTERM with exit code 0. With --call it places one
// call, drops it the given seconds after it connected and exits when the
// call has ended (1 when it never connected).
struct DaemonOptions {
    std::string root;        // empty: a fresh private folder
    std::string product;     // a product file copied into the root
    std::string mode;        // "standalone", "broadcast" or "pxs"; empty keeps the file's
    int sipPort = -1;        // -1 keeps the configuration's (5060 on first use)
    int rtpPortLow = -1;     // with rtpPortHigh; -1 keeps the configuration's
    int rtpPortHigh = -1;
    std::string speakerWav;  // the WAV speaker's file; empty keeps "speaker.wav"
    double toneHz = 0;       // the synthetic microphone; 0 keeps 440 Hz
    std::string callUri;
    int durationSec = 5;
    bool autoanswer = false;
    bool h224 = false;  // offer the H.224 data medium
    int httpPort = -1;  // broadcast API port; -1 keeps the product file's
    int trapPort = -1;  // SNMP trap port; -1 keeps the product file's
    bool quiet = false;  // only call and endpoint notifications
    std::string logFile;  // the engine's log lines; none when empty
    std::string logLevel = "INFO";
    std::string camera;   // the camera device; empty keeps the configuration's ("-" on first use)
    std::string appdata;  // the resource folder (status slides, sounds); none when empty
    std::string control;  // a FIFO of control commands (DaemonControl); none when empty
    bool help = false;
};

class VorlixDaemon {
public:
    static constexpr const char* kAppName = "Vorlix";

    // False with a message for an unknown option or a bad value.
    static bool parseOptions(int argc, const char* const* argv, DaemonOptions& options, std::string& error);
    static const char* usage();
    // Makes the root (0700) when it does not exist; a fresh folder under
    // $XDG_RUNTIME_DIR or the temporary folder when none is given. Empty on
    // failure.
    static std::string prepareRoot(const std::string& root);
    // The product file of the root: the built-in defaults on first use (or the
    // given file), then the options' mode and ports. False on a write error.
    static bool writeProductFile(const std::string& root, const DaemonOptions& options);
    // The user configuration file: the built-in defaults on first use, then
    // the options' SIP port and autoanswer. Mode 0600.
    static bool writeUserConfig(const std::string& path, const DaemonOptions& options);
    // What of the options the shared defaults helper takes.
    static EngineDefaultsOptions defaultsOptions(const DaemonOptions& options);
    // Sets keys of a "key = value" file, under a section header when given
    // (added after the header; missing file: created with the header). 0600.
    static bool updateKeys(const std::string& path, const std::string& section,
                           const std::map<std::string, std::string>& values);

    // The whole program; returns the exit code.
    static int run(int argc, const char* const* argv);
};
