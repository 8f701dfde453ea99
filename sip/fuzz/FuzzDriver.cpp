// Stand-in for libFuzzer where the compiler has none: runs every seed file
// of the folders given, then mutations of them (bit flips, cuts, repeats,
// splices) from a fixed random sequence until the time is up.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A fixed starting state makes each run produce the same mutation sequence for the same seeds.
uint64_t g_state = 0x9E3779B97F4A7C15ull;

// This is a 64-bit xorshift step with shifts 13, 7 and 17. Starting from a non-zero state, it
// never yields zero.
uint64_t next() {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

void run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

std::string mutate(const std::vector<std::string>& seeds) {
    // Each mutation works on a copy of a randomly picked seed. main makes sure the seed list is
    // never empty.
    std::string s = seeds[next() % seeds.size()];
    // Each mutation applies between one and four edits.
    const int steps = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < steps; ++i) {
        // An empty string uses position 0, so the cut and insert edits below stay in range.
        const size_t at = s.empty() ? 0 : next() % s.size();
        switch (next() % 5) {
            case 0:
                if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1 << (next() % 8)));
                break;
            case 1:
                // Cuts the input at the chosen position.
                s.resize(at);
                break;
            case 2:
                // Repeats up to 63 bytes found at the position; near the end, substr returns
                // fewer.
                s.insert(at, s.substr(at, next() % 64));
                break;
            case 3: {
                const std::string& other = seeds[next() % seeds.size()];
                // Splices in up to 199 bytes from any point of another (or the same) seed.
                s.insert(at, other.substr(other.empty() ? 0 : next() % other.size(), next() % 200));
                break;
            }
            default: {
                static const char* kTokens[] = {"\r\n", "\r\n\r\n", ":", ";", ",", "\"", "<", ">", "\\",
                                                "Content-Length: ", "l: 99999", "-1", "\0", " "};
                // Inserts a token from the list of SIP separators and length lines.
                s.insert(at, kTokens[next() % (sizeof kTokens / sizeof *kTokens)]);
                break;
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> seeds;
    int seconds = 3;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("-max_total_time=", 0) == 0) {
            // 16 is the length of "-max_total_time=". atoi gives 0 for a bad number, which ends
            // the mutation loop at once.
            seconds = std::atoi(arg.c_str() + 16);
            continue;
        }
        // Every other argument is taken as a folder. One that cannot be opened is skipped.
        DIR* d = opendir(arg.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            // Entries starting with a dot are skipped, including "." and "..".
            if (e->d_name[0] == '.') continue;
            std::ifstream f(arg + "/" + e->d_name, std::ios::binary);
            std::ostringstream text;
            text << f.rdbuf();
            seeds.push_back(text.str());
        }
        closedir(d);
    }
    // A minimal OPTIONS request is used as the seed when no folder gave one, so mutate always has
    // something to pick.
    if (seeds.empty()) seeds.emplace_back("OPTIONS sip:a@b SIP/2.0\r\n\r\n");
    // Every seed is run unchanged once before any mutation starts.
    for (const std::string& s : seeds) run(s);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        run(mutate(seeds));
        ++runs;
    }
    std::printf("%zu seeds, %ld mutated inputs\n", seeds.size(), runs);
    return 0;
}
