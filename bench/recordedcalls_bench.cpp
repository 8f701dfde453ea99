// Loading a recordings folder of 1000 recordings into the recorded-call
// list (list, parse each key file, give ids) beside the least a caller could
// do instead: reading every key file of the folder line by line.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "base/time/UniDate.h"
#include "base/system/UniFile.h"
#include "base/system/UniPath.h"
#include "engine/recording/RecordedCall.h"
#include "engine/recording/RecordedCallList.h"

namespace {

constexpr int kRecordings = 1000;

// A folder of kRecordings key files, removed at the end.
class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/vorlix_bench_XXXXXX";
        m_dir = mkdtemp(tmpl) ? std::string(tmpl) + "/" : "";
        for (int i = 0; i < kRecordings; ++i) {
            char name[64];
            // Names run from 20240102-030000-000.rec upward; for i=42 it is
            // 20240102-030042-042.rec, and %04d keeps each of the 1000 names distinct.
            std::snprintf(name, sizeof name, "20240102-03%04d-%03d.rec", i, i % 1000);
            RecordedCall* r = new RecordedCall();
            r->setFiles(UniFile((m_dir + name).c_str()));
            r->setKey(i);
            r->setName(UniStr("sip:peer" + std::to_string(i) + "@example.test"));
            r->setLocalParty(UniStr("sip:me@example.test"));
            r->setRemoteParty(r->getName());
            // The minute is i%60, so dates repeat every 60 recordings; each end date is one hour
            // after its start.
            r->setStartDate(UniDate(2024, 1, 2, 3, i % 60, 5, 6, -1, 0, UniDate::FORMAT_COMPACT));
            r->setEndDate(UniDate(2024, 1, 2, 4, i % 60, 5, 6, -1, 0, UniDate::FORMAT_COMPACT));
            // The recording's info is written before the reference is released, so nothing but the
            // saved files remains.
            r->saveInfo();
            r->release();
        }
    }
    ~Folder() {
        // Removes every entry whose name does not start with a dot, then the directory itself.
        if (DIR* d = opendir(m_dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') std::remove((m_dir + e->d_name).c_str());
            closedir(d);
        }
        rmdir(m_dir.c_str());
    }
    const std::string& path() const { return m_dir; }

private:
    std::string m_dir;
};

// Function-local static: the folder is written once, on first use, shared by both benchmarks and
// removed when the program exits.
Folder& folder() {
    static Folder f;
    return f;
}

void BM_RecordedCallListLoad(benchmark::State& state) {
    // One list is reused, and each iteration reloads the whole folder synchronously.
    RecordedCallList* list = new RecordedCallList(nullptr, UniPath(folder().path().c_str()));
    for (auto _ : state) {
        list->loadSync(RecordedCallList::kCommandRead);
        // A wrong count marks the run as failed but does not stop the loop.
        if (list->size() != kRecordings) state.SkipWithError("not every recording was listed");
    }
    list->release();
    state.SetItemsProcessed(state.iterations() * kRecordings);
}
BENCHMARK(BM_RecordedCallListLoad)->Unit(benchmark::kMillisecond);

void BM_ReadKeyFilesOnly(benchmark::State& state) {
    for (auto _ : state) {
        size_t lines = 0;
        DIR* d = opendir(folder().path().c_str());
        // When opendir failed, d is null and the loop body does not run.
        while (dirent* e = d ? readdir(d) : nullptr) {
            const size_t n = std::strlen(e->d_name);
            // Skips names shorter than four characters and any that do not end in ".rec".
            if (n < 4 || std::strcmp(e->d_name + n - 4, ".rec") != 0) continue;
            std::ifstream in(folder().path() + e->d_name);
            // Counts lines holding " = ", so each file is read in full and each line scanned once.
            for (std::string line; std::getline(in, line);) lines += line.find(" = ") != std::string::npos;
        }
        if (d) closedir(d);
        benchmark::DoNotOptimize(lines);
    }
    // Counts kRecordings items per iteration, as the list benchmark does, so their rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kRecordings);
}
BENCHMARK(BM_ReadKeyFilesOnly)->Unit(benchmark::kMillisecond);

}  // namespace
