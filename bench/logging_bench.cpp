/*
 * Times four logger calls: a call below the logger's level, a formatted and a preformatted call
 * that each reach an appender which formats and then discards, and an enabled call on a logger
 * with no appenders. EnabledLogger sets a named logger to DEBUG with a single NullAppender for one
 * benchmark, and on destruction detaches the appender before releasing it.
 */
#include <benchmark/benchmark.h>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/strings/UniStr.h"

namespace {

// Lays the line out like any appender, then drops it.
class NullAppender : public UniAppender {
public:
    // The record is ignored; DoNotOptimize keeps the formatted line observed so its construction
    // is not elided.
    void write(const UniLogRecord*, const char* line) override { benchmark::DoNotOptimize(line); }
};

void BM_DisabledLevel(benchmark::State& state) {
    UniLogger* logger = UniLogger::getLogger("bench.Disabled");
    // INFO makes the debug call below rejected, so the loop times only the level check, plus the
    // argument evaluation that the language performs before any call.
    logger->setLevel(UniLogger::INFO);
    int i = 0;
    for (auto _ : state) {
        logger->debug("call %d from %s", ++i, "the bench");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DisabledLevel);

struct EnabledLogger {
    UniLogger* logger;
    NullAppender* appender;
    explicit EnabledLogger(const char* name) : logger(UniLogger::getLogger(name)), appender(new NullAppender) {
        // Clearing first leaves this NullAppender as the logger's only appender, whatever earlier
        // benchmarks attached.
        logger->removeAllAppenders();
        logger->setLevel(UniLogger::DEBUG);
        logger->addAppender(appender);
    }
    ~EnabledLogger() {
        logger->removeAllAppenders();
        // The appender is detached before release, so the logger keeps no pointer to it
        // afterwards.
        appender->release();
    }
};

void BM_EnabledFormatted(benchmark::State& state) {
    EnabledLogger e("bench.Enabled");
    int i = 0;
    for (auto _ : state) e.logger->info("call %d from %s", ++i, "the bench");
}
BENCHMARK(BM_EnabledFormatted);

void BM_EnabledString(benchmark::State& state) {
    EnabledLogger e("bench.EnabledString");
    const UniStr text("a ready line of about sixty characters, written as it is");
    for (auto _ : state) e.logger->info(text);
}
BENCHMARK(BM_EnabledString);

void BM_EnabledNoAppender(benchmark::State& state) {
    UniLogger* logger = UniLogger::getLogger("bench.NoAppender");
    // With the level enabled but no appenders, this measures the work done before any output.
    logger->removeAllAppenders();
    logger->setLevel(UniLogger::DEBUG);
    int i = 0;
    for (auto _ : state) logger->info("call %d", ++i);
}
BENCHMARK(BM_EnabledNoAppender);

}  // namespace
