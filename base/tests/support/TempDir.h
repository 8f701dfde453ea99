#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// A fresh folder below /tmp, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/vorlix_test_XXXXXX";
        char* d = mkdtemp(tmpl);
        m_path = d ? d : "";
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& str() const { return m_path; }
    std::string operator/(const std::string& rel) const { return m_path + "/" + rel; }

    static void write(const std::string& path, const std::string& data) {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << data;
    }
    static std::string read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    std::string m_path;
};
