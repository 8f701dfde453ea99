#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sip_test {

// The RFC 4475 torture messages, one file each, named by their short names.
inline std::string fixtureDir() { return std::string(VORLIX_TEST_DATA) + "/rfc4475"; }

inline std::string readFixture(const std::string& name) {
    std::ifstream f(fixtureDir() + "/" + name + ".dat", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Every short name, sorted.
inline std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    if (DIR* d = opendir(fixtureDir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dat") == 0) names.push_back(n.substr(0, n.size() - 4));
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace sip_test
