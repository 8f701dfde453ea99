// Logging into a file, the cost of the line layout, and configuration parsing.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "base/logging/UniAppender.h"
#include "base/config/UniConfig.h"
#include "base/config/UniConfigSections.h"
#include "base/logging/UniFileAppender.h"
#include "base/logging/UniLogger.h"

namespace {

struct TempFolder {
    std::string path;
    // mkdtemp writes a unique suffix over the XXXXXX in tmpl and creates the folder, so path takes
    // the final name.
    TempFolder() {
        char tmpl[] = "/tmp/vorlix_bench_XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
    }
    ~TempFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
};

// The caller owns t because the record keeps a pointer to it in r.time, so t must outlive the
// record.
UniLogRecord sampleRecord(struct tm& t) {
    time_t now = time(nullptr);
    localtime_r(&now, &t);
    UniLogRecord r;
    r.time = &t;
    r.millis = 123;
    // tm_gmtoff is the local offset from UTC in seconds, filled in by localtime_r.
    r.utcOffset = static_cast<int32_t>(t.tm_gmtoff);
    r.level = UniLogger::INFO;
    r.category = "dudarodezozer.SIPTransaction";
    // snprintf keeps the formatted thread id within the size of r.thread.
    snprintf(r.thread, sizeof r.thread, "%5lu", 140234567ul);
    return r;
}

}  // namespace

// Lines per second through the default layout into a flushed file.
static void BM_FileAppenderLines(benchmark::State& state) {
    TempFolder tmp;
    UniConfig cfg(nullptr, false, UniConfig::BOOL_WORDS);
    // The key names appender "F", the name the appender is built with, so it writes into the
    // temporary file.
    cfg.setString("appender.F.File", (tmp.path + "/bench.log").c_str());
    auto* a = new UniFileAppender("F", cfg);
    struct tm t;
    UniLogRecord r = sampleRecord(t);
    const char* msg = "INVITE sip:alice@example.com sent to 192.0.2.10:5060 (branch z9hG4bK776asdhds)";
    // format is called on the appender directly, so no logger and no level test are timed.
    for (auto _ : state) a->format(&r, msg);
    state.SetItemsProcessed(state.iterations());
    // The appender is released rather than deleted, which drops this code's reference to it.
    a->release();
}
BENCHMARK(BM_FileAppenderLines);

// The same through a logger (level test, record, appender list).
static void BM_LoggerIntoFile(benchmark::State& state) {
    TempFolder tmp;
    UniConfig cfg(nullptr, false, UniConfig::BOOL_WORDS);
    cfg.setString("appender.F.File", (tmp.path + "/logger.log").c_str());
    auto* a = new UniFileAppender("F", cfg);
    UniLogger* l = UniLogger::getLogger("bench.LoggerIntoFile");
    // Adding the appender and setting the level to INFO let info() pass the level test and reach
    // the file.
    l->addAppender(a);
    l->setLevel(UniLogger::INFO);
    int i = 0;
    // ++i changes the number on each line, so every call formats a different message.
    for (auto _ : state) l->info("call %d answered with %s", ++i, "200 OK");
    state.SetItemsProcessed(state.iterations());
    // The appenders are removed before the level is turned off and before the appender is
    // released, so the logger no longer refers to the appender once it is released.
    l->removeAllAppenders();
    l->setLevel(UniLogger::OFF);
    a->release();
}
BENCHMARK(BM_LoggerIntoFile);

// Layout cost per line, no output.
static void BM_LayoutDefaultPattern(benchmark::State& state) {
    struct tm t;
    UniLogRecord r = sampleRecord(t);
    const std::string pattern = UniAppender::kDefaultPattern;
    for (auto _ : state) {
        std::string line = UniAppender::layout(pattern, &r, "REGISTER refreshed, expires in 3600 s");
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayoutDefaultPattern);

static void BM_LayoutAllTokens(benchmark::State& state) {
    struct tm t;
    UniLogRecord r = sampleRecord(t);
    // This pattern packs several date forms, a width and the remaining tokens into one line, to
    // time layout with many tokens per record.
    const std::string pattern = "<%d{RFC3164}> %d{ISO8601} %d{Z} %d{MILLIS}%20%p %t %c %s %m%n";
    for (auto _ : state) {
        std::string line = UniAppender::layout(pattern, &r, "REGISTER refreshed, expires in 3600 s");
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LayoutAllTokens);

namespace {

std::string flatIni(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        // A comment line precedes every tenth key (i = 0, 10, ...), so 5,000 keys give 500
        // comments and 5,500 lines, each ending in CRLF.
        if (i % 10 == 0) s += "# comment line " + std::to_string(i) + "\r\n";
        s += "setting.key" + std::to_string(i) + " = value number " + std::to_string(i) + "\r\n";
    }
    return s;
}

std::string sectionedIni(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        // A section header precedes every fiftieth key, so 5,000 keys fall into 100 sections. Each
        // value also contains a second '=' sign.
        if (i % 50 == 0) s += "[section" + std::to_string(i / 50) + "]\r\n";
        s += "key" + std::to_string(i) + " = value=" + std::to_string(i) + "\r\n";
    }
    return s;
}

}  // namespace

// Parsing a 5,000-line file from memory.
static void BM_ParseFlatIni5000(benchmark::State& state) {
    const std::string text = flatIni(5000);
    for (auto _ : state) {
        // A new config is made per iteration, so each parse starts from an empty config.
        UniConfig c(nullptr, false, UniConfig::BOOL_WORDS);
        c.parse(text.c_str());
        benchmark::DoNotOptimize(c.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFlatIni5000)->Unit(benchmark::kMicrosecond);

static void BM_ParseSectionedIni5000(benchmark::State& state) {
    const std::string text = sectionedIni(5000);
    for (auto _ : state) {
        UniConfigSections s(false, nullptr, nullptr, true, UniConfig::BOOL_WORDS);
        s.parse(text.c_str());
        benchmark::DoNotOptimize(s.getSectionCount());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSectionedIni5000)->Unit(benchmark::kMicrosecond);

// Reading the same from a file (open, size, read, parse).
static void BM_ReloadFlatIni5000(benchmark::State& state) {
    TempFolder tmp;
    std::string path = tmp.path + "/big.ini";
    FILE* f = fopen(path.c_str(), "wb");
    std::string text = flatIni(5000);
    // The file is written once, before timing starts, and each reload reads those same 5,500 lines
    // again.
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    UniConfig c(nullptr, false, UniConfig::BOOL_WORDS);
    c.setFileName(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(c.reload());
    // Bytes are counted from the text that was written, the same figure the in-memory parse uses,
    // so the two rates compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReloadFlatIni5000)->Unit(benchmark::kMicrosecond);
