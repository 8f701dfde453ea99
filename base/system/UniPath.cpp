/*
 * Models a folder path as normalized text plus its list of components and runs folder operations
 * on it through POSIX calls. set turns backslashes into '/', ends the text with '/' and splits it
 * into non-empty components. append extends the text and the components together, while insert,
 * getSubPath and getRootPath rebuild the text and pass it through set again. Leading slashes are
 * kept only in pieces that start at the first component of an absolute path.
 */
#include "base/system/UniPath.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/system/UniFile.h"
#include "base/platform/OsInfo.h"

UniPath::UniPath(const UniStrAbstract& text) { set(text); }

UniPath::UniPath(const char* text) { set(text); }

UniPath& UniPath::operator=(const UniPath& other) {
    if (this != &other) {
        m_text = other.m_text;
        m_root = other.m_root;
        m_components = other.m_components;
    }
    return *this;
}

UniPath::~UniPath() = default;

void UniPath::set(const UniStrAbstract& text) { set(text.c_str()); }

void UniPath::set(const char* text) {
    m_text = text ? text : "";
    m_root.clear();
    for (char& c : m_text)
        if (c == '\\') c = '/';
    // The closing '/' lets a file name be appended directly. "a\b" becomes "a/b/" with components
    // a and b, and an empty or null text becomes "/" with no components.
    if (m_text.empty() || m_text.back() != '/') m_text += '/';
    m_components.clear();
    size_t start = 0;
    while (start < m_text.size()) {
        size_t slash = m_text.find('/', start);
        if (slash == std::string::npos) slash = m_text.size();
        if (slash > start) m_components.emplace_back(m_text, start, slash - start);
        start = slash + 1;
    }
}

UniStr UniPath::toString() const { return UniStr(m_text.c_str()); }

int UniPath::getComponentCount() const { return static_cast<int>(m_components.size()); }

UniStr UniPath::getComponent(int index) const {
    if (index < 0 || index >= getComponentCount()) return UniStr();
    return UniStr(m_components[index].c_str());
}

bool UniPath::isAbsolute() const {
    // A ':' anywhere in the text also counts as absolute.
    return (!m_text.empty() && m_text[0] == '/') || m_text.find(':') != std::string::npos;
}

bool UniPath::isUNC() const { return m_text.size() >= 2 && m_text[0] == '\\' && m_text[1] == '\\'; }

bool UniPath::exists() const {
    struct stat st;
    return stat(m_text.c_str(), &st) == 0;
}

int UniPath::leadingSlashes() const {
    int n = 0;
    while (n < static_cast<int>(m_text.size()) && m_text[n] == '/') ++n;
    return n;
}

bool UniPath::append(const UniPath& other) {
    // An empty path accepts any other path, absolute or not. "a/" plus "b/c/" gives "a/b/c/".
    if (!m_text.empty() && other.isAbsolute()) return false;
    m_text += other.m_text;
    m_components.insert(m_components.end(), other.m_components.begin(), other.m_components.end());
    return true;
}

bool UniPath::append(const UniStrAbstract& text) { return append(UniPath(text)); }

bool UniPath::append(const char* text) { return append(UniPath(text)); }

bool UniPath::insert(const UniPath& other, int index) {
    if (index < 0) return false;
    // An absolute path may only go at index 0 of a relative one, and a relative path never goes in
    // front of an absolute one. For example, "a/b/c/" with "x/" inserted at 1 becomes "a/" + "x/"
    // + "b/c/".
    if (other.isAbsolute() && (index != 0 || isAbsolute())) return false;
    if (!other.isAbsolute() && isAbsolute() && index == 0) return false;
    std::string t;
    if (index > 0) t = getSubPath(0, index).m_text;
    t += other.m_text;
    t += getSubPath(index, 0).m_text;
    set(t.c_str());
    return true;
}

UniPath UniPath::getSubPath(int from, int count) const {
    UniPath p;
    const int n = getComponentCount();
    if (from < 0 || from >= n) return p;
    // A count of zero or less, or one that runs past the end, goes to the last component. For
    // "/a/b/c/", from 0 with count 2 gives "/a/b/", and from 1 with count 1 gives "b/".
    int end = (count <= 0 || from + count > n) ? n : from + count;
    std::string t;
    if (from == 0 && isAbsolute()) t.assign(leadingSlashes(), '/');
    for (int i = from; i < end; ++i) {
        t += m_components[i];
        t += '/';
    }
    p.set(t.c_str());
    return p;
}

UniPath UniPath::getRootPath(bool relative) const {
    if (m_components.empty()) return UniPath();
    std::string t;
    // With relative set, the leading slashes are dropped, so "/a/b/" gives "a/" rather than "/a/".
    if (!relative && isAbsolute()) t.assign(leadingSlashes(), '/');
    t += m_components[0];
    t += '/';
    return UniPath(t.c_str());
}

bool UniPath::mkdirs() const {
    const int n = getComponentCount();
    for (int i = 1; i <= n; ++i) {
        UniPath sub = getSubPath(0, i);
        struct stat st;
        // Each prefix is made in turn, "/a/" then "/a/b/". Any existing entry is passed over, and
        // the first failed mkdir ends the call.
        if (stat(sub.m_text.c_str(), &st) != 0 && mkdir(sub.m_text.c_str(), 0700) != 0)
            return false;
    }
    return true;
}

bool UniPath::remove(bool confirm) const {
    if (!confirm) return false;
    return rmdir(m_text.c_str()) == 0;
}

UniPath UniPath::getSpecialFolder(int kind, bool create) {
    std::string t;
    switch (kind) {
        case FOLDER_CURRENT: t = OsInfo::currentFolder(); break;
        case FOLDER_TEMP: t = OsInfo::temporaryFolder(); break;
        case FOLDER_APPDATA: t = OsInfo::resourceFolder(); break;
        case FOLDER_LIBRARY:
        case FOLDER_LIBRARY2: t = OsInfo::libraryFolder(); break;
        default: break;
    }
    UniPath p(t.c_str());
    // The result of mkdirs is not checked; the path is returned either way.
    if (create && kind >= 0 && kind <= 4 && !p.exists()) p.mkdirs();
    return p;
}

namespace {

// Entry type, asking stat when the file system does not tell.
bool isFolderEntry(const std::string& folder, const dirent* e) {
    // A link never counts as a folder: its d_type is DT_LNK, and lstat does not follow it.
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    std::string full = folder + e->d_name;
    return lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

UniStrArray UniPath::listFiles(const Filter& filter, bool recursive) const {
    UniStrArray out;
    if (!exists()) return out;
    DIR* d = opendir(m_text.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (isFolderEntry(m_text, e)) continue;
        // A filter that returns true excludes the entry.
        if (filter && filter(e->d_name)) continue;
        out.add(UniFile(*this, e->d_name).getFullPath());
    }
    closedir(d);
    if (recursive) {
        // Dot entries are left out of the folders to visit, which keeps the recursion from
        // revisiting this folder or its parent. The filter applies to files only.
        UniStrArray folders = listFolders(nullptr, false);
        for (int i = 0; i < folders.size(); ++i) {
            UniPath sub(folders.get(i));
            out.addAll(sub.listFiles(filter, true));
        }
    }
    return out;
}

UniStrArray UniPath::listFolders(const Filter& filter, bool includeDots) const {
    UniStrArray out;
    DIR* d = opendir(m_text.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (!isFolderEntry(m_text, e)) continue;
        if (filter && filter(e->d_name)) continue;
        bool dots = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
        if (dots && !includeDots) continue;
        // Each folder is returned as a full path ending in '/'.
        out.add((m_text + e->d_name + "/").c_str());
    }
    closedir(d);
    return out;
}
