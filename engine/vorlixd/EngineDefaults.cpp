/*
 * Prepares the files the engine reads at start: a root folder, the product file, a user
 * configuration and the log configuration. Edits go through updateKeys, which rewrites or adds key
 * = value lines in one section of an ini-style file. Every write goes through writeWhole, which
 * writes a temporary file, syncs it and renames it over the target with mode 0600. Defaults are
 * written only when a file is missing or empty, and explicit options are applied on top.
 */
#include "engine/vorlixd/EngineDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "engine/platform/ProductInfo.h"

namespace {

// Creates each prefix of the path in turn with mode 0700, so "/a/b" makes "/a" and then "/a/b".
// Existing folders are accepted, and the result is true only if the whole path ends up a
// directory.
bool mkdirs(const std::string& path) {
    if (path.empty()) return false;
    std::string part;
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
    // A name with no slash has "." as its folder, while "/x" gives an empty string.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    // An all-blank line trims to empty.
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

}  // namespace

namespace EngineDefaults {

bool parseInt(const char* text, int low, int high, int& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // The whole text must be a number within range, so "12x", "" and "99999" against a high of
    // 65535 all fail.
    if (*end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

bool parsePortRange(const std::string& text, int& low, int& high) {
    const size_t dash = text.find('-');
    int first = 0, last = 0;
    if (dash == std::string::npos || !parseInt(text.substr(0, dash).c_str(), 1024, 65534, first) ||
        !parseInt(text.substr(dash + 1).c_str(), 1025, 65535, last) || last - first < 3)
        return false;
    low = first;
    high = last;
    return true;
}

bool writeWhole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // fsync is attempted even after a short write, and either failure removes the temporary file.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // The final file is set to 0600 after the rename.
    return ::chmod(path.c_str(), 0600) == 0;
}

std::string prepareRoot(const std::string& root, const char* prefix) {
    // A given root is created as needed and returned unchanged; failure gives an empty string.
    if (!root.empty()) return mkdirs(root) ? root : std::string();
    std::string base;
    for (const char* env : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(env);
        // XDG_RUNTIME_DIR wins over TMPDIR. Each is used only when set, non-empty and writable,
        // and /tmp is the fallback.
        if (v && *v && access(v, W_OK) == 0) {
            base = v;
            break;
        }
    }
    if (base.empty()) base = "/tmp";
    std::string templ = base + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp replaces the six X characters with a unique suffix and creates the folder with mode
    // 0700; failure gives an empty string.
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

bool updateKeys(const std::string& path, const std::string& section,
                const std::map<std::string, std::string>& values) {
    std::vector<std::string> lines;
    {
        std::ifstream in(path);
        // A missing file reads as no lines, so the section and keys are created from scratch.
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    const std::string header = section.empty() ? std::string() : "[" + section + "]";
    std::map<std::string, std::string> missing = values;
    // With an empty section, the keys before the first header count, and new keys go at the end of
    // the file.
    bool inSection = section.empty();
    size_t insertAt = section.empty() ? lines.size() : std::string::npos;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            // Every header switches the state, so only lines under a matching header are edited.
            // If the header appears twice, insertion follows the last one.
            inSection = t == header;
            if (inSection) insertAt = i + 1;
            continue;
        }
        const size_t eq = t.find('=');
        if (!inSection || eq == std::string::npos) continue;
        const std::string key = trim(t.substr(0, eq));
        auto it = missing.find(key);
        if (it == missing.end()) continue;
        // A matching line is rewritten in the form "key = value", dropping its original spacing.
        // Each key is replaced once and then removed from missing, so a later duplicate line keeps
        // its old value.
        lines[i] = key + " = " + it->second;
        missing.erase(it);
    }
    if (insertAt == std::string::npos) {
        // A missing section is appended as a new header with the keys right after it.
        lines.push_back(header);
        insertAt = lines.size();
    }
    std::vector<std::string> added;
    // Remaining keys go in sorted key order, directly after the header.
    for (const auto& [k, v] : missing) added.push_back(k + " = " + v);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), added.begin(), added.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return writeWhole(path, text);
}

bool writeProductFile(const std::string& root, const EngineDefaultsOptions& o) {
    const std::string path = root + "/" + ProductInfo::kFileName;
    if (!o.product.empty()) {
        std::ifstream in(o.product);
        if (!in) return false;
        std::stringstream text;
        text << in.rdbuf();
        // A given product file is copied as is and replaces any existing one.
        if (!writeWhole(path, text.str())) return false;
    } else if (access(path.c_str(), F_OK) != 0) {
        // Loopback only, G.711 A-law and µ-law, H.263 and H.264 up to 720p;
        // video is sent once a camera is chosen (the test pattern is one).
        if (!writeWhole(path, "# vorlixd defaults\n"
                              "broadcastMode = 0\n"
                              "pxsMode = 0\n"
                              "localAddresses = loopback\n"
                              "codecClasses = 0x6006\n"
                              "videoFormats = 0x1fff\n"
                              "testCameraFormats = 1280x720 I420 33333333\n"
                              "machineModel = " + std::string(kMachineModel) + "\n"))
            return false;
    }
    std::map<std::string, std::string> keys;
    // An unknown mode sets neither key, and the ports are added only when given.
    if (o.mode == "standalone") keys = {{"broadcastMode", "0"}, {"pxsMode", "0"}};
    if (o.mode == "broadcast") keys = {{"broadcastMode", "1"}, {"pxsMode", "0"}};
    if (o.mode == "pxs") keys = {{"broadcastMode", "0"}, {"pxsMode", "1"}};
    if (o.httpPort >= 0) keys["httpApiPort"] = std::to_string(o.httpPort);
    if (o.trapPort > 0) keys["snmpTrapPort"] = std::to_string(o.trapPort);
    return keys.empty() || updateKeys(path, "", keys);
}

bool writeUserConfig(const std::string& path, const EngineDefaultsOptions& o) {
    if (!mkdirs(parentOf(path))) return false;
    std::map<std::string, std::string> keys;
    struct stat st {};
    // Defaults apply only to a new or empty file, so a user's edits survive later runs; the
    // options below always override.
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) {
        keys = {{"curSIP_alias", "vorlixd"},
                {"curSIP_localport", "5060"},
                {"curUseH323", "0"},
                // UDP as plain SIP peers (sipp) speak it.
                {"curSIP_useUDP", "1"},
                {"curSIP_useTCP", "0"},
                {"micDevice", o.micDevice},
                {"speakerDevice", o.speakerDevice},
                {"cameraDevice", "-"},
                {"autoanswer", "0"}};
    }
    if (o.sipPort > 0) keys["curSIP_localport"] = std::to_string(o.sipPort);
    // Both RTP bounds must be positive for either one to be written.
    if (o.rtpPortLow > 0 && o.rtpPortHigh > 0) {
        keys["curRTPportLow"] = std::to_string(o.rtpPortLow);
        keys["curRTPportHigh"] = std::to_string(o.rtpPortHigh);
    }
    if (o.autoanswer) keys["autoanswer"] = "1";
    if (!o.camera.empty()) keys["cameraDevice"] = o.camera;
    std::string section("Vorlix");
    // The section name is upper-cased before use, giving VORLIX.
    for (char& c : section) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return keys.empty() || updateKeys(path, section, keys);
}

bool writeLogConfig(const std::string& root, const std::string& logFile, const std::string& level) {
    char cwd[4096] = ".";
    if (logFile[0] != '/' && !getcwd(cwd, sizeof cwd)) std::strcpy(cwd, ".");
    // A relative log file is made absolute against the current folder, or against "." when getcwd
    // fails.
    const std::string path = logFile[0] == '/' ? logFile : std::string(cwd) + "/" + logFile;
    return writeWhole(root + "/unilog.cfg",
                      "rootCategory = " + level + ", F\nappender.F = FileAppender\nappender.F.File = " + path + "\n");
}

}  // namespace EngineDefaults
