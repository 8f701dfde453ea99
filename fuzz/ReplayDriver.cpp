// Replays inputs through the harnesses of this folder without libFuzzer, so
// the sanitizer tree of the tests runs every harness on its seed corpus:
//
//   vorlix_fuzz_replay HARNESS FILE_OR_FOLDER...
//   vorlix_fuzz_replay --list
//
// The empty input goes first, as libFuzzer runs it too; then every file, a
// folder's in name order. A fault stops the run through the sanitizer or the
// harness's own abort; the input at fault is the last one named on stderr.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/ReplayHarnesses.h"

namespace {

// A block of exactly the input's size, as libFuzzer hands over (never a null
// pointer, even when empty): a read past its end is caught.
void run(const fuzz::Harness& h, const std::vector<uint8_t>& bytes) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    h.run(copy.get(), bytes.size());
}

bool replay(const fuzz::Harness& h, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "input %s\n", file.c_str());
    run(h, bytes);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const fuzz::Harness& h : fuzz::harnesses()) std::printf("%s\n", h.name);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s HARNESS FILE_OR_FOLDER... | --list\n", argv[0]);
        return 2;
    }
    const fuzz::Harness* harness = nullptr;
    for (const fuzz::Harness& h : fuzz::harnesses())
        if (std::strcmp(h.name, argv[1]) == 0) harness = &h;
    if (!harness) {
        std::fprintf(stderr, "no harness %s\n", argv[1]);
        return 2;
    }

    std::vector<std::filesystem::path> files;
    for (int i = 2; i < argc; ++i) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            std::vector<std::filesystem::path> in;
            for (const auto& e : std::filesystem::directory_iterator(argv[i], ec))
                if (e.is_regular_file()) in.push_back(e.path());
            std::sort(in.begin(), in.end());
            files.insert(files.end(), in.begin(), in.end());
        } else if (std::filesystem::is_regular_file(argv[i], ec)) {
            files.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr, "no file or folder %s\n", argv[i]);
            return 2;
        }
    }

    std::fprintf(stderr, "input (empty)\n");
    run(*harness, {});
    for (const auto& f : files)
        if (!replay(*harness, f)) return 1;
    std::printf("fuzz %s: %zu inputs, no fault\n", harness->name, files.size() + 1);
    return 0;
}
