/*
 * Creates the folders of a path and reports fixed facts about the running system. createFolders
 * splits the path into pieces and makes each growing prefix with makeFolder. The OS kind is always
 * Linux, and the description is built from OsInfo and the machine model.
 */
#include "base/system/OSUtils.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/system/CPUInfo.h"
#include "base/platform/OsInfo.h"

namespace {

// An entry that already exists counts as success only when it is a directory.
bool makeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool OSUtils::createFolders(const char* path, bool includeLast) {
    if (!path || !*path) return true;
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    std::vector<std::string> pieces;
    size_t start = 0;
    // Empty pieces are dropped, so "a//b\c.txt" gives a, b and c.txt. Without includeLast, c.txt
    // is cut, and "a" then "a/b" are made.
    while (start <= p.size()) {
        size_t slash = p.find('/', start);
        if (slash == std::string::npos) slash = p.size();
        if (slash > start) pieces.emplace_back(p, start, slash - start);
        start = slash + 1;
    }
    if (!includeLast && !pieces.empty()) pieces.pop_back();
    if (pieces.empty()) return includeLast ? makeFolder(p) : true;

    // Only the last piece's result is returned. "." and ".." are added to the prefix but never
    // made.
    std::string prefix = p[0] == '/' ? "/" : "";
    bool ok = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix += pieces[i];
        if (pieces[i] == "." || pieces[i] == "..") {
            ok = true;
            continue;
        }
        ok = makeFolder(prefix);
    }
    return ok;
}

int OSUtils::getOSKind() { return OS_LINUX; }

const char* OSUtils::getOSKindName(int kind) {
    switch (kind) {
        case OS_WINDOWS: return "Windows";
        case OS_OSX: return "OS X";
        case OS_ANDROID: return "Android";
        case OS_IOS: return "iOS";
        case OS_LINUX: return "Linux";
        default: return "UnknownOS";
    }
}

UniStr OSUtils::getOSDescription() {
    std::string d = OsInfo::systemName() + " " + OsInfo::systemVersion() + " ";
    d += getMachineModel().c_str();
    return UniStr(d.c_str());
}
