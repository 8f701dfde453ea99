#pragma once

#include <map>
#include <string>

// The engine's built-in defaults as the console programs (vorlixd and
// vorlixctl) write them into a runtime root on first use: a standalone
// product on 127.0.0.1 with G.711 and the device class "iPhone5,2", and a
// user file with one SIP alias over UDP and the synthetic audio devices.
// Later starts change only the keys an option names. Every file is written
// atomically with mode 0600; folders are made 0700.
struct EngineDefaultsOptions {
    std::string product;  // a product file copied into the root
    std::string mode;     // "standalone", "broadcast" or "pxs"; empty keeps the file's
    int sipPort = -1;     // -1 keeps the configuration's (5060 on first use)
    // The RTP port range; -1 keeps the configuration's (4000 to 65535 on
    // first use).
    int rtpPortLow = -1;
    int rtpPortHigh = -1;
    bool autoanswer = false;
    int httpPort = -1;  // broadcast API port; -1 keeps the product file's
    int trapPort = -1;  // SNMP trap port; -1 keeps the product file's
    std::string camera;  // the camera device; empty keeps the configuration's ("-" on first use)
    // The audio devices written on first use: the synthetic ones of the
    // Linux device layer unless a program drives other devices.
    std::string micDevice = "Sine Microphone";
    std::string speakerDevice = "WAV Speaker";
};

namespace EngineDefaults {

// The model string the defaults give the engine's device profile.
inline constexpr const char* kMachineModel = "iPhone5,2";

// Makes the root (0700) when it does not exist; a fresh folder named
// prefix-XXXXXX under $XDG_RUNTIME_DIR or the temporary folder when none is
// given. Empty on failure.
std::string prepareRoot(const std::string& root, const char* prefix);
// The product file of the root: the defaults on first use (or the given
// file), then the options' mode and ports. False on a write error.
bool writeProductFile(const std::string& root, const EngineDefaultsOptions& options);
// The user configuration file: the defaults on first use, then the
// options' SIP port, RTP ports, autoanswer and camera.
bool writeUserConfig(const std::string& path, const EngineDefaultsOptions& options);
// "unilog.cfg" in the root: every category at level into logFile (made
// absolute against the current directory).
bool writeLogConfig(const std::string& root, const std::string& logFile, const std::string& level);
// Sets keys of a "key = value" file, under a section header when given
// (added after the header; missing file: created with the header).
bool updateKeys(const std::string& path, const std::string& section,
                const std::map<std::string, std::string>& values);
// An option's decimal value within [low, high]; false for anything else.
bool parseInt(const char* text, int low, int high, int& out);
// An RTP port range "LOW-HIGH" with room for one RTP and RTCP pair at least.
bool parsePortRange(const std::string& text, int& low, int& high);
// Temp file, fsync, rename; mode 0600.
bool writeWhole(const std::string& path, const std::string& text);

}  // namespace EngineDefaults
