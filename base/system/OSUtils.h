#pragma once

#include "base/strings/UniStr.h"

// Operating-system helpers.
class OSUtils {
public:
    enum OSKind {
        OS_WINDOWS = 1,
        OS_OSX = 2,
        OS_ANDROID = 3,
        OS_IOS = 4,
        OS_LINUX = 5,
    };

    // Creates the folders of a file path (mode 0700); the last piece, the
    // file name, only with includeLast. True when the last folder exists
    // afterwards (already existing counts as success).
    static bool createFolders(const char* path, bool includeLast);
    static int getOSKind();
    // "UnknownOS" for a kind outside the table.
    static const char* getOSKindName(int kind);
    // System name, version and hardware model, separated by blanks.
    static UniStr getOSDescription();
};
