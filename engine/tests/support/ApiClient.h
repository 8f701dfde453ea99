#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/tests/support/tls_support.h"

// A local controller of the engine's HTTP API: curl on 127.0.0.1, with the
// install's token unless told otherwise.
struct HttpAnswer {
    int status = 0;
    std::string body;
    bool has(const std::string& part) const { return body.find(part) != std::string::npos; }
};

inline std::string readToken(const std::string& path) {
    std::ifstream in(path);
    std::string token;
    std::getline(in, token);
    return token;
}

// headers: extra "Name: value" lines (a "Host:" one replaces curl's own).
inline HttpAnswer curlGet(int port, const std::string& pathAndQuery, const std::string& token,
                          const std::vector<std::string>& headers = {}) {
    std::vector<std::string> args = {"timeout", "20", "curl", "-s", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}"};
    if (!token.empty()) {
        args.push_back("-H");
        args.push_back("Authorization: Bearer " + token);
    }
    for (const std::string& h : headers) {
        args.push_back("-H");
        args.push_back(h);
    }
    args.push_back("http://127.0.0.1:" + std::to_string(port) + pathAndQuery);
    const std::string out = tls_test::runCommand(args);
    HttpAnswer a;
    const size_t nl = out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.status = std::atoi(out.c_str() + nl + 1);
    a.body = out.substr(0, nl);
    return a;
}
