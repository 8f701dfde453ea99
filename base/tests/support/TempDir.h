#pragma once

#include <sys/stat.h>

#include <cstdio>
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
    // Writes beside the file and renames over it, so that a reader never
    // sees the file empty or half written.
    static void replace(const std::string& path, const std::string& data) {
        const std::string part = path + ".part";
        write(part, data);
        std::rename(part.c_str(), path.c_str());
    }
    // Permission bits of the path, -1 when it is missing.
    static int mode(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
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
