#pragma once

#include <cstdlib>
#include <map>
#include <string>

#include "base/tests/support/TempDir.h"

// Writes folder/customization.plist with python3's plistlib, the reference
// writer of the format: a dictionary of texts.
inline bool writeCustomizationPlist(const TempDir& folder, const std::map<std::string, std::string>& values) {
    std::string dict = "{";
    for (const auto& [k, v] : values) dict += "'" + k + "': '" + v + "', ";
    dict += "}";
    const std::string script = folder / "write_plist.py";
    TempDir::write(script, "import plistlib, sys\n"
                           "with open(sys.argv[1], 'wb') as f: plistlib.dump(" + dict + ", f)\n");
    return std::system(("timeout 20 /usr/bin/python3 '" + script + "' '" + (folder / "customization.plist") + "'")
                           .c_str()) == 0;
}
