#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The samples of a 16-bit mono WAV file as the Linux renderers write it (a
// 44-byte header, then the samples); empty while the file has none. The
// file may be growing: whatever whole samples it holds are read.
inline std::vector<int16_t> readWav16(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    if (bytes.size() < 46) return out;
    out.resize((bytes.size() - 44) / 2);
    std::memcpy(out.data(), bytes.data() + 44, out.size() * 2);
    return out;
}
