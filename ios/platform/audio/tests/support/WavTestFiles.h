#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// A mono 16-bit PCM WAV file of these samples, written byte by byte so the
// tests do not read it back through the code they check.
inline void writeWav(const std::string& path, int rate, const std::vector<int16_t>& samples) {
    auto u32 = [](std::string& s, uint32_t v) {
        for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
    };
    auto u16 = [](std::string& s, uint16_t v) {
        s += char(v);
        s += char(v >> 8);
    };
    std::string h = "RIFF";
    u32(h, uint32_t(36 + samples.size() * 2));
    h += "WAVEfmt ";
    u32(h, 16);
    u16(h, 1);
    u16(h, 1);
    u32(h, uint32_t(rate));
    u32(h, uint32_t(rate * 2));
    u16(h, 2);
    u16(h, 16);
    h += "data";
    u32(h, uint32_t(samples.size() * 2));
    for (int16_t s : samples) u16(h, uint16_t(s));
    std::ofstream(path, std::ios::binary) << h;
}

// What a shell command prints on standard output (sox reading our files).
inline std::string runShell(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}
