/*
 * Gives the engine its four folders: Documents is the runtime root, and the others are UniPath
 * special folders with trailing slashes trimmed.
 */
#include "engine/platform/EnginePlatform.h"

#include "base/system/UniPath.h"
#include "base/platform/OsInfo.h"

namespace {

// Trailing slashes are removed but a lone "/" is kept, so "/a/b//" gives "/a/b".
std::string special(int kind) {
    std::string t = UniPath::getSpecialFolder(kind, false).text();
    while (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

}  // namespace

namespace EnginePlatform {

std::string documentsFolder() { return OsInfo::rootFolder(); }
std::string libraryFolder() { return special(UniPath::FOLDER_LIBRARY); }
std::string temporaryFolder() { return special(UniPath::FOLDER_TEMP); }
std::string resourceFolder() { return special(UniPath::FOLDER_APPDATA); }

}  // namespace EnginePlatform
