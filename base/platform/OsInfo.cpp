/*
 * Answers operating-system facts and folder locations from sysconf, uname, /proc/stat, the
 * environment and two process-wide overrides. The root and resource folders set at start-up live
 * in file-level strings under g_rootMutex. The getters read those strings first and otherwise fall
 * back to environment variables or the current directory. Depending on hasGivenRoot, libraryFolder
 * and temporaryFolder choose between a layout below the root and the usual per-user or system
 * folders.
 */
#include "base/platform/OsInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_rootMutex;
std::string g_rootFolder;
std::string g_resourceFolder;

// Keeps a lone "/" so the filesystem root survives. "/tmp//" becomes "/tmp", and "/" stays "/".
std::string stripSlash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string envText(const char* name) {
    const char* v = getenv(name);
    // An unset variable and an empty one both give an empty text, which every caller treats as
    // absent.
    return v ? std::string(v) : std::string();
}

}  // namespace

int OsInfo::processorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed query returns -1, which is reported as 0.
    return n > 0 ? static_cast<int>(n) : 0;
}

std::string OsInfo::machineModel() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return u.machine;
}

std::string OsInfo::systemName() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return u.sysname;
}

std::string OsInfo::systemVersion() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return u.release;
}

bool OsInfo::parseCpuTicks(const char* text, uint32_t& busy, uint32_t& total) {
    busy = 0;
    total = 0;
    if (!text) return false;
    bool any = false;
    const char* line = text;
    while (*line) {
        const char* end = strchr(line, '\n');
        // Only lines that start with "cpu" followed by a digit are parsed. The test line + 3 < end
        // makes sure that fourth character lies within the line, so the aggregate "cpu " line and
        // a bare "cpu" are skipped.
        if (!end) end = line + strlen(line);
        // Per-processor lines only: "cpuN user nice system idle ..."
        if (strncmp(line, "cpu", 3) == 0 && line + 3 < end && line[3] >= '0' && line[3] <= '9') {
            std::string l(line, end);
            unsigned long long user = 0, nice = 0, sys = 0, idle = 0;
            // %*u reads and drops the processor number. "cpu0 10 2 5 100" gives busy 10 + 5 + 2 =
            // 17 and total 117.
            if (sscanf(l.c_str(), "cpu%*u %llu %llu %llu %llu", &user, &nice, &sys, &idle) == 4) {
                // Each field is cut to 32 bits and the sums wrap, so only differences between two
                // readings are meaningful.
                uint32_t b = static_cast<uint32_t>(user) + static_cast<uint32_t>(sys) +
                             static_cast<uint32_t>(nice);
                busy += b;
                total += b + static_cast<uint32_t>(idle);
                any = true;
            }
        }
        // On a last line without a newline, end points at the terminator and the loop ends.
        line = *end ? end + 1 : end;
    }
    if (!any) {
        busy = 0;
        total = 0;
    }
    return any;
}

bool OsInfo::cpuTicks(uint32_t& busy, uint32_t& total) {
    busy = 0;
    total = 0;
    FILE* f = fopen("/proc/stat", "rb");
    if (!f) return false;
    std::string text;
    // The file is read until fread returns nothing, whatever its length, and then parsed as one
    // text.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    return parseCpuTicks(text.c_str(), busy, total);
}

std::string OsInfo::currentFolder() {
    char buf[1024];
    memset(buf, 0, sizeof buf);
    // Reading one byte less than the buffer holds, into a zeroed buffer, keeps the text
    // terminated. A longer path gives an empty text.
    if (!getcwd(buf, sizeof buf - 1)) return std::string();
    return buf;
}

std::string OsInfo::tempFolder() {
    std::string t = envText("TMPDIR");
    if (t.empty()) t = "/tmp";
    return stripSlash(t);
}

std::string OsInfo::dataFolder() {
    std::string base = envText("XDG_DATA_HOME");
    // A relative $XDG_DATA_HOME is ignored like an unset one. Without $HOME there is no data
    // folder at all.
    if (base.empty() || base[0] != '/') {
        std::string home = envText("HOME");
        if (home.empty()) return std::string();
        base = stripSlash(home) + "/.local/share";
    }
    return stripSlash(base) + "/vorlix";
}

std::string OsInfo::rootFolder() {
    {
        std::lock_guard<std::mutex> g(g_rootMutex);
        // A root set at start-up wins over the environment. The lock is dropped before the
        // environment is read.
        if (!g_rootFolder.empty()) return g_rootFolder;
    }
    std::string r = envText("VORLIX_ROOT");
    if (!r.empty()) return stripSlash(r);
    return currentFolder();
}

void OsInfo::setRootFolder(const std::string& path) {
    std::lock_guard<std::mutex> g(g_rootMutex);
    g_rootFolder = stripSlash(path);
}

bool OsInfo::hasGivenRoot() {
    {
        std::lock_guard<std::mutex> g(g_rootMutex);
        if (!g_rootFolder.empty()) return true;
    }
    return !envText("VORLIX_ROOT").empty();
}

std::string OsInfo::libraryFolder() {
    return hasGivenRoot() ? rootFolder() + "/Library" : dataFolder();
}

std::string OsInfo::temporaryFolder() {
    return hasGivenRoot() ? rootFolder() + "/tmp" : tempFolder();
}

std::string OsInfo::resourceFolder() {
    {
        std::lock_guard<std::mutex> g(g_rootMutex);
        if (!g_resourceFolder.empty()) return g_resourceFolder;
    }
    // With no override, this follows whatever rootFolder answers at the time of the call.
    return rootFolder() + "/appdata";
}

void OsInfo::setResourceFolder(const std::string& path) {
    std::lock_guard<std::mutex> g(g_rootMutex);
    g_resourceFolder = stripSlash(path);
}
