/*
 * Tests UniLogger's registry, level filtering, message formatting and appender handling, plus
 * UniLogScope, ContextLogger and the pattern layout of UniAppender. Most tests use Fixture, which
 * takes the named logger, clears its appenders, sets a level and attaches one capturing appender
 * with the pattern %p|%c|%m. Its destructor detaches and releases that appender again. Loggers are
 * shared process-wide by name, so each test uses a category of its own, and several tests follow
 * reference counts as appenders are attached and removed.
 */
#include "base/logging/UniLogger.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging/ContextLogger.h"
#include "base/logging/UniAppender.h"
#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"
#include "support/LogCapture.h"

namespace {

// A fresh category with a capturing appender at the given level.
struct Fixture {
    UniLogger* logger;
    CaptureAppender* app;

    // The capture appender starts with the fixture's reference, and addAppender adds the logger's.
    Fixture(const char* name, int level) : logger(UniLogger::getLogger(name)), app(new CaptureAppender("%p|%c|%m")) {
        logger->removeAllAppenders();
        logger->setLevel(level);
        logger->addAppender(app);
    }
    // The logger drops its reference first, then the fixture's release ends the last one.
    ~Fixture() {
        logger->removeAllAppenders();
        app->release();
    }
    // The messages only, without "<level>|<category>\t|".
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        // %c prints the category followed by a tab, so the prefix must include it.
        const std::string prefix = std::string("|") + logger->getName() + "\t|";
        for (const auto& l : app->lines()) {
            const size_t p = l.find(prefix);
            // Lines without the prefix are kept whole.
            out.push_back(p == std::string::npos ? l : l.substr(p + prefix.size()));
        }
        return out;
    }
};

TEST(UniLogger, NewLoggersAreOffWithoutConfiguration) {
    UniLogger* a = UniLogger::getLogger("ruroreziziveri.Fresh");
    EXPECT_EQ(a->getLevel(), UniLogger::OFF);
    EXPECT_EQ(a->getAppenderCount(), 0);
    // At OFF even FATAL is disabled.
    EXPECT_FALSE(a->isEnabled(UniLogger::FATAL));
    a->fatal("nothing %d", 1);  // no appender, no crash
}

// Names match exactly, case included, and a UniStrBuf finds the same logger as a C string.
TEST(UniLogger, OneLoggerPerExactName) {
    UniLogger* a = UniLogger::getLogger("raderudiravuv.NetUtils");
    EXPECT_EQ(a, UniLogger::getLogger("raderudiravuv.NetUtils"));
    EXPECT_EQ(a, UniLogger::getLogger(UniStrBuf("raderudiravuv.NetUtils")));
    EXPECT_NE(a, UniLogger::getLogger("raderudiravuv.netutils"));
    EXPECT_STREQ(a->getName(), "raderudiravuv.NetUtils");
}

// Eight threads ask for the same new name at once, and all must receive one object.
TEST(UniLogger, ConcurrentFirstRequestsGiveOneLogger) {
    std::vector<std::thread> threads;
    std::vector<UniLogger*> got(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&got, i] { got[i] = UniLogger::getLogger("test.Concurrent"); });
    for (auto& t : threads) t.join();
    for (UniLogger* l : got) EXPECT_EQ(l, got[0]);
}

// Level names are padded to five characters, and values outside -1..4 give UNKNOWN.
TEST(UniLogger, LevelNamesAndParsing) {
    const struct { int level; const char* name; } names[] = {
        {-1, "OFF  "}, {0, "FATAL"}, {1, "ERROR"}, {2, "WARN "},
        {3, "INFO "}, {4, "DEBUG"}, {5, "UNKNOWN"}, {-2, "UNKNOWN"},
    };
    for (const auto& n : names) EXPECT_STREQ(UniLogger::getLevelName(n.level), n.name) << n.level;

    // parseLevel searches the text for level words in a fixed order and falls back to DEBUG (4)
    // when none is found, as for lower case, empty text and null.
    const struct { const char* text; int level; } parsed[] = {
        {"INFO,A1", 3}, {"A1", 4}, {"OFF", -1}, {"DEBUG", 4}, {"WARN", 2},
        {"ERROR", 1}, {"FATAL", 0}, {"info", 4}, {"", 4},
        {"OFF,INFO", 3},       // INFO is tested before OFF
        {"WARNING-DEBUG", 4},  // DEBUG is tested first
    };
    for (const auto& p : parsed) EXPECT_EQ(UniLogger::parseLevel(p.text), p.level) << p.text;
    EXPECT_EQ(UniLogger::parseLevel(nullptr), 4);
}

TEST(UniLogger, WritesOnlyLevelsAtOrBelowItsOwn) {
    Fixture f("test.Levels", UniLogger::INFO);
    f.logger->debug("d%d", 4);
    f.logger->info("i%d", 3);
    f.logger->warn("w%d", 2);
    f.logger->error("e%d", 1);
    f.logger->fatal("f%d", 0);
    EXPECT_EQ(f.app->lines(), (std::vector<std::string>{
                                  "INFO |test.Levels\t|i3", "WARN |test.Levels\t|w2",
                                  "ERROR|test.Levels\t|e1", "FATAL|test.Levels\t|f0"}));

    // After OFF, neither fatal nor log(FATAL) writes a line.
    f.logger->setLevel(UniLogger::OFF);
    f.logger->fatal("gone");
    f.logger->log(UniLogger::FATAL, "gone");
    EXPECT_EQ(f.app->lines().size(), 4u);
}

// A message longer than 3996 characters is cut to 3996 and marked; 3996 plus the 20-character
// marker gives 4016.
TEST(UniLogger, TruncatesLongMessages) {
    Fixture f("test.Truncation", UniLogger::DEBUG);
    const struct { size_t length; bool truncated; } cases[] = {
        {3995, false}, {3996, false}, {3997, true}, {5000, true},
    };
    for (const auto& c : cases) {
        std::string text(c.length, 'x');
        // Marking both ends shows which side was cut.
        text[0] = 'A';
        text[c.length - 1] = 'Z';
        f.logger->debug("%s", text.c_str());
        const std::string got = f.messages().back();
        if (c.truncated) {
            EXPECT_EQ(got, text.substr(0, 3996) + " [...!TRUNCATED!...]") << c.length;
            EXPECT_EQ(got.size(), 4016u);
        } else {
            EXPECT_EQ(got, text) << c.length;
        }
    }
}

// Overloads taking a string object print it unchanged, as do log(level, text) and a literal
// without arguments; only the format call with arguments expands, and only once.
TEST(UniLogger, StringOverloadsDoNotExpandPercent) {
    Fixture f("test.Strings", UniLogger::DEBUG);
    const UniStr text("100% %s %n %d");
    f.logger->debug(text);
    f.logger->info(text);
    f.logger->warn(UniStrBuf("50%"));
    f.logger->error(text);
    f.logger->log(UniLogger::INFO, "%s as is");
    f.logger->info("%s", "%d formatted once");
    // A literal without arguments is a plain message, not a format.
    f.logger->warn("plain 100% %s %n");
    EXPECT_EQ(f.messages(), (std::vector<std::string>{"100% %s %n %d", "100% %s %n %d", "50%",
                                                      "100% %s %n %d", "%s as is",
                                                      "%d formatted once", "plain 100% %s %n"}));
}

TEST(UniLogger, RecordCarriesClockThreadAndCategory) {
    Fixture f("test.Record", UniLogger::DEBUG);
    f.logger->warn("x");
    const UniLogRecord r = f.app->last();
    EXPECT_EQ(r.level, UniLogger::WARN);
    EXPECT_STREQ(r.category, "test.Record");
    EXPECT_STREQ(r.tag, "");
    // millis is the millisecond part of the time.
    EXPECT_GE(r.millis, 0);
    EXPECT_LE(r.millis, 999);
    char thread[32];
    // The thread text is the thread id right-aligned in five columns.
    std::snprintf(thread, sizeof thread, "%5lu", static_cast<unsigned long>(pthread_self()));
    EXPECT_STREQ(r.thread, thread);
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // utcOffset is the local zone's offset from UTC in seconds.
    EXPECT_EQ(r.utcOffset, local.tm_gmtoff);
}

TEST(UniLogger, EveryAppenderGetsTheLineAndHoldsAReference) {
    UniLogger* logger = UniLogger::getLogger("test.Appenders");
    logger->setLevel(UniLogger::INFO);
    auto* a = new CaptureAppender("%p|%c|%m");
    auto* b = new CaptureAppender("[%m]");
    logger->addAppender(a);
    logger->addAppender(b);
    // The creation reference plus the logger's.
    EXPECT_EQ(a->getRefCount(), 2);
    logger->info("hello");
    EXPECT_EQ(a->lines(), std::vector<std::string>{"INFO |test.Appenders\t|hello"});
    EXPECT_EQ(b->lines(), std::vector<std::string>{"[hello]"});
    logger->removeAllAppenders();
    EXPECT_EQ(logger->getAppenderCount(), 0);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 1);
    a->release();
    b->release();
}

// An appender that replaces the logger's appenders from inside write: the
// logger must not hold its list lock (or a stale pointer) while writing.
class ReconfiguringAppender : public UniAppender {
public:
    explicit ReconfiguringAppender(UniLogger* logger) : m_logger(logger) {}
    void write(const UniLogRecord*, const char*) override {
        ++writes;
        m_logger->removeAllAppenders();
    }
    int writes = 0;

private:
    UniLogger* m_logger;
};

TEST(UniLogger, AppenderMayBeRemovedWhileItWrites) {
    UniLogger* logger = UniLogger::getLogger("test.Reconfigure");
    logger->setLevel(UniLogger::INFO);
    auto* r = new ReconfiguringAppender(logger);
    auto* c = new CaptureAppender();
    logger->addAppender(r);
    logger->addAppender(c);
    // r is written first and removes c, so c never writes.
    logger->info("once");
    EXPECT_EQ(r->writes, 1);
    EXPECT_TRUE(c->lines().empty());  // removed before its turn
    // After the removal inside write, only the test's reference remains.
    EXPECT_EQ(r->getRefCount(), 1);
    r->release();
    c->release();
}

// A writer logs without pause while the main thread adds and removes appenders; the test passes if
// nothing crashes or hangs.
TEST(UniLogger, LoggingWhileAppendersChangeOnAnotherThread) {
    UniLogger* logger = UniLogger::getLogger("test.Race");
    logger->setLevel(UniLogger::DEBUG);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) logger->debug("line %d", 1);
    });
    for (int i = 0; i < 3000; ++i) {
        auto* a = new CaptureAppender();
        logger->addAppender(a);
        a->release();  // the logger's reference keeps it alive
        // Every third pass clears the list, so it grows and empties while the writer runs.
        if (i % 3 == 0) logger->removeAllAppenders();
    }
    stop = true;
    writer.join();
    logger->removeAllAppenders();
}

TEST(UniLogger, ConfigureWithoutConfigurationTurnsOff) {
    Fixture f("test.Configure", UniLogger::DEBUG);
    // With no configuration loaded, configure resets the logger to OFF with no appenders.
    f.logger->configure();
    EXPECT_EQ(f.logger->getLevel(), UniLogger::OFF);
    EXPECT_EQ(f.logger->getAppenderCount(), 0);

    std::vector<std::string> seen;
    // forEachLogger visits each registered logger, this one included.
    UniLogger::forEachLogger([&](UniLogger& l) { seen.emplace_back(l.getName()); });
    EXPECT_NE(std::find(seen.begin(), seen.end(), "test.Configure"), seen.end());
}

TEST(UniLogScope, TracesEntryAndExitAtItsLevel) {
    Fixture f("test.Scope", UniLogger::INFO);
    {
        // A DEBUG scope under an INFO logger writes nothing on entry or on exit.
        UniLogScope quiet(f.logger, UniLogger::DEBUG, "decodeFrame");
    }
    EXPECT_TRUE(f.app->lines().empty());
    {
        UniLogScope traced(f.logger, UniLogger::INFO, "encodeFrame");
        f.logger->info("inside");
    }
    EXPECT_EQ(f.messages(),
              (std::vector<std::string>{"Entering encodeFrame", "inside", "Leaving  encodeFrame"}));
}

// A context with a 5000 ms interval that is enabled; occur raises both counters, and reset clears
// them.
class TestContext : public ContextLogger::Context {
public:
    TestContext() {
        m_intervalMs = 5000;
        m_enabled = true;
        // reset runs after the fields are set, and SummaryAndReset shows that it keeps the
        // interval and the enabled flag.
        reset();
    }
    UniStr getName() const override { return UniStr("DNS"); }
    UniStr getPendingText() override { return pending; }
    void occur() {
        ++m_occurrences;
        ++m_counter;
    }
    int counter() const { return m_counter; }
    UniStr pending;
};

TEST(ContextLogger, WritesSummaryAtTheFourLevelsOnly) {
    Fixture f("test.Context", UniLogger::DEBUG);
    TestContext ctx;
    ContextLogger cl(f.logger, &ctx);

    // Empty pending text writes nothing.
    cl.log(UniLogger::WARN);  // nothing pending
    EXPECT_TRUE(f.app->lines().empty());

    ctx.pending = "3 lookups failed 100%";
    // FATAL, OFF and the unknown level 7 write nothing, even with text pending.
    cl.log(UniLogger::FATAL);
    cl.log(UniLogger::OFF);
    cl.log(7);
    EXPECT_TRUE(f.app->lines().empty());

    cl.log(UniLogger::ERROR);
    cl.log(UniLogger::WARN);
    cl.log(UniLogger::INFO);
    cl.log(UniLogger::DEBUG);
    const auto lines = f.app->lines();
    ASSERT_EQ(lines.size(), 4u);
    // The line is the context name, " [Summary] " and the pending text, with the % kept as it is.
    EXPECT_EQ(lines[0], "ERROR|test.Context\t|DNS [Summary] 3 lookups failed 100%");
    EXPECT_EQ(lines[3], "DEBUG|test.Context\t|DNS [Summary] 3 lookups failed 100%");
}

TEST(ContextLogger, SummaryAndReset) {
    TestContext ctx;
    ctx.occur();
    ctx.occur();
    EXPECT_STREQ(ctx.getSummary().c_str(),
                 "Total occurences = 2. Event will not be logged for 5000 ms");
    ctx.reset();
    EXPECT_EQ(ctx.getOccurrences(), 0);
    EXPECT_EQ(ctx.counter(), 0);
    EXPECT_EQ(ctx.getIntervalMs(), 5000u);
    EXPECT_TRUE(ctx.isEnabled());
}

TEST(UniAppender, DefaultPatternLine) {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 114 and 2 mean 2014 and March.
    t.tm_year = 114;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 2;
    UniLogRecord r;
    r.time = &t;
    r.millis = 42;
    // Minus 5 h 30 min, which %d{Z} prints as -0530.
    r.utcOffset = -(5 * 3600 + 30 * 60);
    r.level = UniLogger::WARN;
    r.category = "ruroreziziveri.UniThreadPool";
    std::snprintf(r.thread, sizeof r.thread, "%5lu", 77ul);

    // The default pattern prints the date with a comma and three-digit millis, an empty field
    // between bars, the padded level, the thread, the category with a tab, the message and a
    // newline; % in the message is not expanded.
    EXPECT_EQ(UniAppender::layout(UniAppender::kDefaultPattern, &r, "50% %n done"),
              "2014-03-07 09:05:02,042||WARN |   77|ruroreziziveri.UniThreadPool\t|50% %n done\n");
    // %d{RFC3164} pads the day to two columns, and %d{MILLIS} pads the millis to three.
    EXPECT_EQ(UniAppender::layout("%d{Z} %d{RFC3164} [%d{MILLIS}]%20%d", &r, ""),
              "-0530 Mar  7 09:05:02 [ 42] %d");
}

}  // namespace
