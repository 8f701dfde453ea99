// The user-defaults file: whatever loads saves to a file that loads and
// saves to the same text again.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "ios/platform/UserDefaults.h"

namespace {

// A plain array: the exit handler that removes the folder may run after
// the program's strings are gone.
char g_folder[64];

const char* folder() {
    if (!g_folder[0]) {
        // In memory where there is such a folder: every save syncs its file.
        char shm[] = "/dev/shm/vorlix_userdefaults_fuzz_XXXXXX";
        char tmp[] = "/tmp/vorlix_userdefaults_fuzz_XXXXXX";
        const char* d = mkdtemp(shm);
        if (!d) d = mkdtemp(tmp);
        std::snprintf(g_folder, sizeof g_folder, "%s", d ? d : "/tmp");
        if (d) std::atexit([] {
            char cmd[96];
            std::snprintf(cmd, sizeof cmd, "rm -rf '%s'", g_folder);
            (void)std::system(cmd);
        });
    }
    return g_folder;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = std::string(folder()) + "/UserDefaults.json";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f << fuzz::text(data, size);
    }
    UserDefaults loaded(path);
    (void)loaded.stringForKey("A");
    (void)loaded.integerForKey("A");
    (void)loaded.doubleForKey("A");
    (void)loaded.stringListForKey("A");
    if (!loaded.reload() || !loaded.synchronize()) return 0;
    // What loaded saves to a file that loads and saves to the same text,
    // unless a number too large for a double was read as infinity (saved
    // as null, then left out).
    const std::string once = slurp(path);
    UserDefaults again(path);
    fuzz::check(again.reload(), "UserDefaults reload", once);
    if (!again.synchronize()) return 0;
    const std::string twice = slurp(path);
    if (once.find("null") == std::string::npos) fuzz::check(once == twice, "UserDefaults", once, twice);
    return 0;
}
