#pragma once

#include <cstdint>
#include <string>

#include "base/streams/ArcHandler.h"

// Resources served from a folder. Names are relative to the root: a name
// that is absolute or has a ".." component is refused.
class ArcHandlerFileSys : public ArcHandler {
public:
    explicit ArcHandlerFileSys(const char* root);

    Reader* open(const char* name) override;
    bool exists(const char* name) override;
    int64_t getSize(const char* name) override;
    int64_t getStoredSize(const char* name) override;
    bool list(UniStrArray& out) override;

    // The root, ending with '/' unless empty.
    const std::string& getRoot() const noexcept { return m_root; }

    // True for a relative name without "..", NUL or empty components.
    static bool isSafeName(const char* name);

private:
    std::string m_root;
};
