#pragma once

#include <sys/socket.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Shared by the harnesses: a failed round trip stops the run with both
// texts on stderr, and libFuzzer keeps the input as a crash file.
namespace fuzz {

inline void check(bool ok, const char* what, std::string_view first = {}, std::string_view second = {}) {
    if (ok) return;
    // An empty view may hold no pointer at all, which %.*s must not get.
    std::fprintf(stderr, "round trip failed: %s\n  first:  [%.*s]\n  second: [%.*s]\n", what,
                 static_cast<int>(first.size()), first.empty() ? "" : first.data(), static_cast<int>(second.size()),
                 second.empty() ? "" : second.data());
    std::abort();
}

// The input as a text (parsers of C strings stop at the first NUL).
inline std::string text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A connected socket pair with the input waiting on the first socket and
// the second one shut for writing, so a reader sees the bytes and then the
// end of the stream. False when the pair cannot be made or filled.
inline bool socketWithInput(const uint8_t* data, size_t size, int fds[2]) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    if (size > 0 && send(fds[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    shutdown(fds[1], SHUT_WR);
    return true;
}

// A private folder of this run for harnesses that read real files (made
// once, left for the system's cleaning of /tmp).
inline const std::string& tempFolder() {
    static const std::string dir = [] {
        char tmpl[] = "/tmp/vorlix_fuzz_XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    return dir;
}

}  // namespace fuzz
