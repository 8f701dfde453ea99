/*
 * Serves resources as files under a root folder. Each name is checked by isSafeName, appended to
 * the root and opened as a binary ReaderFile. exists and getSize go through that same open, so a
 * refused name also reads as absent, with size -1. list walks the root recursively and strips the
 * root prefix, so the names it returns can be passed back to open.
 */
#include "base/streams/ArcHandlerFileSys.h"

#include <cstring>

#include "base/streams/FileStream.h"
#include "base/system/UniPath.h"
#include "base/containers/UniStrArray.h"

ArcHandlerFileSys::ArcHandlerFileSys(const char* root)
    : ArcHandler(KIND_FILE_SYSTEM), m_root(root ? root : "") {
    // The slash lets names be appended directly, so "res" becomes "res/". An empty root leaves
    // names relative to the current directory.
    if (!m_root.empty() && m_root.back() != '/') m_root += '/';
}

bool ArcHandlerFileSys::isSafeName(const char* name) {
    if (!name || !*name) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    // Components are split at either separator so "..\\x" is caught too.
    const char* p = name;
    while (true) {
        const char* end = p + strcspn(p, "/\\");
        size_t len = static_cast<size_t>(end - p);
        // Only a component that is exactly ".." is refused; "a/..b" and "..." pass.
        if (len == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!*end) break;
        p = end + 1;
    }
    return true;
}

Reader* ArcHandlerFileSys::open(const char* name) {
    if (!isSafeName(name)) return nullptr;
    std::string path = m_root + name;
    ReaderFile* r = new ReaderFile(path.c_str(), ReaderFile::MODE_BINARY);
    if (r->getLastError() != 0) {
        r->release();
        return nullptr;
    }
    return r;
}

bool ArcHandlerFileSys::exists(const char* name) {
    Reader* r = open(name);
    if (!r) return false;
    r->release();
    return true;
}

int64_t ArcHandlerFileSys::getSize(const char* name) {
    Reader* r = open(name);
    if (!r) return -1;
    int64_t size = static_cast<ReaderFile*>(r)->getFileSize();
    r->release();
    return size;
}

int64_t ArcHandlerFileSys::getStoredSize(const char* name) { return getSize(name); }

bool ArcHandlerFileSys::list(UniStrArray& out) {
    // An empty root stands for the current directory.
    UniPath root(m_root.empty() ? "./" : m_root.c_str());
    if (!root.exists()) return false;
    out.removeAll();
    UniStrArray files = root.listFiles(nullptr, true);
    const std::string& prefix = root.text();
    for (int i = 0; i < files.size(); ++i) {
        const UniStr* f = files.getPtr(i);
        const char* t = f->c_str();
        // Paths that do not start with the prefix are added unchanged.
        if (strncmp(t, prefix.c_str(), prefix.size()) == 0) t += prefix.size();
        out.add(t);
    }
    return true;
}
