/*
 * Tests the logging appenders: the static layout that expands pattern tokens from a log record,
 * and the console, file, periodic and daily rolling file, syslog and logcat appenders built from
 * configuration text. makeTime and makeRecord build a record around a struct tm, and Cfg parses
 * settings named appender.<name>.<key>. ClockedPeriodic and ClockedDaily replace the appender's
 * clock with a public now field, so a test sets now before each format call to choose the file.
 * Appenders are made with new and ended with release. Results are read back from files under a
 * TempDir, from captured stdout, or from datagrams caught on a loopback UDP socket.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "base/logging/UniAppender.h"
#include "base/config/UniConfig.h"
#include "base/logging/UniConsoleAppender.h"
#include "base/logging/UniFileAppender.h"
#include "base/logging/UniRollingFileAppender.h"
#include "base/system/UniFile.h"
#include "base/logging/UniSyslogAppender.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Fields follow struct tm's own counting: years from 1900 and months from 0, so makeTime(2014, 3,
// 7, ...) stores tm_year 114 and tm_mon 2. Only the daily-rolling test passes tm_yday, as 33 and
// 34 for 3 and 4 February (zero-based day of year). Every other field stays zero.
struct tm makeTime(int year, int mon, int mday, int hour, int min, int sec, int yday = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_yday = yday;
    return t;
}

// The record keeps the pointer t, not a copy, so the struct tm must outlive the record. The thread
// text is 42 right-aligned in five columns, which is the "   42" column in the default line.
UniLogRecord makeRecord(const struct tm* t, int millis, int offset, int level, const char* category) {
    UniLogRecord r;
    r.time = t;
    r.millis = millis;
    r.utcOffset = offset;
    r.level = level;
    r.category = category;
    snprintf(r.thread, sizeof r.thread, "%5lu", 42ul);
    return r;
}

}  // namespace

// The expected line shows the default pattern's order: date with a comma and three-digit
// milliseconds, an empty field, the level padded to five characters, the thread column, the
// category and a tab, then the message and a newline. The 3600-second offset does not appear.
TEST(UniAppenderLayout, DefaultLine) {
    struct tm t = makeTime(2014, 3, 7, 9, 5, 2);
    UniLogRecord r = makeRecord(&t, 42, 3600, UniLogger::WARN, "raderudiravuv.NetUtils");
    EXPECT_EQ(UniAppender::layout(UniAppender::kDefaultPattern, &r, "hello"),
              "2014-03-07 09:05:02,042||WARN |   42|raderudiravuv.NetUtils\t|hello\n");
}

// Each case lays out one pattern for a WARN record. %d{Z} turns the offset in seconds into signed
// hours and minutes: -16200 s is 4 h 30 min behind, giving -0430, and 19800 s gives +0530. MILLIS
// pads to three columns and %20 gives a space. Tokens inside the message are never expanded. A
// bare %d and the unknown %x pass through as written, %s gives nothing, and %p can repeat.
TEST(UniAppenderLayout, Tokens) {
    struct tm t = makeTime(2014, 3, 7, 9, 5, 2);
    struct Case {
        const char* pattern;
        int millis;
        int offset;
        const char* message;
        const char* expected;
    } cases[] = {
        {"%d{MILLIS}", 7, 0, "", "  7"},
        {"%d{ISO8601}", 7, 0, "", "2014-03-07 09:05:02,007"},
        {"%d{Z}", 0, -16200, "", "-0430"},
        {"%d{Z}", 0, 0, "", "+0000"},
        {"%d{Z}", 0, 19800, "", "+0530"},
        {"%d{RFC3164}", 0, 0, "", "Mar  7 09:05:02"},
        {"a%20b%n", 0, 0, "", "a b\n"},
        {"%m", 0, 0, "50%n of %d{Z} %p %c", "50%n of %d{Z} %p %c"},
        {"[%d] %x %m", 0, 0, "m", "[%d] %x m"},
        {"%s|%p|%p", 0, 0, "", "|WARN |WARN "},
        {"no tokens", 0, 0, "x", "no tokens"},
    };
    for (const auto& c : cases) {
        UniLogRecord r = makeRecord(&t, c.millis, c.offset, UniLogger::WARN, "cat");
        EXPECT_EQ(UniAppender::layout(c.pattern, &r, c.message), c.expected) << c.pattern;
    }
}

namespace {

// Configuration text -> UniConfig with the logging configuration's rules.
struct Cfg {
    // No logger is passed. The false argument is the case flag that UniConfig's own tests show
    // makes keys case-insensitive, and BOOL_WORDS lets ForceCreate = TRUE read as true. The text
    // is parsed at construction, so the config is ready before any appender reads it.
    UniConfig c{nullptr, false, UniConfig::BOOL_WORDS};
    explicit Cfg(const std::string& text) { c.parse(text.c_str()); }
};

// localNow copies the public now field. The record's own time therefore has no say in which slot
// file the periodic appender picks.
class ClockedPeriodic : public UniPeriodicRollingFileAppender {
public:
    using UniPeriodicRollingFileAppender::UniPeriodicRollingFileAppender;
    struct tm now {};
protected:
    void localNow(struct tm& out) const override { out = now; }
};

// Same clock override for the daily appender. restart exposes the protected start so a test can
// set now first and then have the current file chosen from it.
class ClockedDaily : public UniDailyRollingFileAppender {
public:
    using UniDailyRollingFileAppender::UniDailyRollingFileAppender;
    struct tm now {};
    void restart() { start(); }
protected:
    void localNow(struct tm& out) const override { out = now; }
};

}  // namespace

// stdout is flushed before freopen so earlier buffered output does not land in the file. The
// original descriptor is kept with dup. After the appender's output is flushed, dup2 puts the
// saved descriptor back on 1 so the rest of the run prints normally.
TEST(UniConsoleAppender, WritesLinesToStandardOutput) {
    TempDir tmp;
    std::string out = tmp / "stdout.txt";
    fflush(stdout);
    int saved = dup(1);
    FILE* f = freopen(out.c_str(), "w", stdout);
    ASSERT_NE(f, nullptr);
    // With the pattern %p:%m%n, each format call yields the padded level, a colon, the message and
    // a newline.
    Cfg cfg("appender.C.Pattern = %p:%m%n\n");
    UniConsoleAppender* a = new UniConsoleAppender("C", cfg.c);
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    a->format(&r, "one");
    a->format(&r, "two");
    a->release();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    EXPECT_EQ(TempDir::read(out), "INFO :one\nINFO :two\n");
}

// A relative File is joined to Root. A File containing a slash ignores Root. A backslash is turned
// into a slash, and the result, sub/x.log, also ignores Root.
TEST(UniFileAppender, PathFromFileAndRoot) {
    TempDir tmp;
    Cfg bare("appender.F.File = app.log\nappender.F.Root = " + tmp.str() + "/logs/\n");
    UniFileAppender a("F", bare.c);
    EXPECT_EQ(a.getFileName(), tmp.str() + "/logs/app.log");

    Cfg withSlash("appender.F.File = " + tmp.str() + "/other/x.log\nappender.F.Root = /ignored/\n");
    UniFileAppender b("F", withSlash.c);
    EXPECT_EQ(b.getFileName(), tmp.str() + "/other/x.log");

    Cfg backslash("appender.F.File = sub\\x.log\nappender.F.Root = /ignored/\n");
    UniFileAppender c("F", backslash.c);
    EXPECT_EQ(c.getFileName(), "sub/x.log");
}

// Nothing is opened at construction. The first format creates the missing folders with mode 0700
// and the file with mode 0600. A second appender on the same path appends after the first line
// rather than truncating.
TEST(UniFileAppender, OpensAtFirstWriteAndAppends) {
    TempDir tmp;
    std::string path = tmp / "deep/er/app.log";
    Cfg cfg("appender.F.File = " + path + "\nappender.F.Pattern = %m%n\n");
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    {
        UniFileAppender* a = new UniFileAppender("F", cfg.c);
        EXPECT_FALSE(a->isOpen());
        EXPECT_FALSE(UniFile(path.c_str()).exists());
        a->format(&r, "first");
        EXPECT_TRUE(a->isOpen());
        EXPECT_EQ(TempDir::read(path), "first\n");  // flushed at once
        EXPECT_EQ(TempDir::mode(path), 0600);
        EXPECT_EQ(TempDir::mode(tmp / "deep/er"), 0700);
        a->release();
    }
    UniFileAppender* again = new UniFileAppender("F", cfg.c);
    again->format(&r, "second");
    again->release();
    EXPECT_EQ(TempDir::read(path), "first\nsecond\n");
}

// A plain file stands where the log folder should be, so the open fails. The appender prints one
// line naming itself and the path, and drops the message. Once the blocker is unlinked, the next
// format opens the file, and only "kept" is in it.
TEST(UniFileAppender, RetriesAFailedOpen) {
    TempDir tmp;
    std::string blocker = tmp / "blocker";
    TempDir::write(blocker, "a file where a folder should be");
    std::string path = blocker + "/app.log";
    Cfg cfg("appender.F.File = " + path + "\nappender.F.Pattern = %m%n\n");
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    UniFileAppender* a = new UniFileAppender("F", cfg.c);
    testing::internal::CaptureStdout();
    a->format(&r, "lost");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "UniFileAppender [F]: cannot open file [" + path + "]\n");
    EXPECT_FALSE(a->isOpen());
    ASSERT_EQ(unlink(blocker.c_str()), 0);
    a->format(&r, "kept");
    EXPECT_EQ(TempDir::read(path), "kept\n");
    a->release();
}

// slotFileName rounds the time of day down to the start of its FreqMins slot counted from
// midnight, then fills the name's fields from that time. For 7 minutes, 23:58 is minute 1438; 1438
// / 7 = 205 and 205 × 7 = 1435, so the name is 2355. With 90, 1:29 (minute 89) is in slot 0000 and
// 1:30 starts 0130. 1440 gives one slot per day, and 0 keeps the exact minute.
TEST(UniPeriodicRollingFileAppender, SlotNames) {
    struct Case {
        int freq;
        int h, m;
        const char* expected;
    } cases[] = {
        {15, 10, 7, "log_1000.txt"},  {15, 10, 15, "log_1015.txt"}, {15, 23, 59, "log_2345.txt"},
        {15, 0, 0, "log_0000.txt"},   {15, 0, 14, "log_0000.txt"},  {7, 0, 3, "log_0000.txt"},
        {7, 23, 58, "log_2355.txt"},  {1440, 13, 30, "log_0000.txt"}, {0, 13, 31, "log_1331.txt"},
        {90, 1, 29, "log_0000.txt"},  {90, 1, 30, "log_0130.txt"},
    };
    for (const auto& c : cases) {
        struct tm t = makeTime(2020, 5, 6, c.h, c.m, 12);
        EXPECT_EQ(UniPeriodicRollingFileAppender::slotFileName("log_%H%M.txt", c.freq, t), c.expected)
            << c.freq << " " << c.h << ":" << c.m;
    }
    // A 7-minute slot does not run over midnight: 23:58 and 00:03 differ.
    struct tm day = makeTime(2020, 5, 7, 0, 3, 0);
    EXPECT_EQ(UniPeriodicRollingFileAppender::slotFileName("%d_%H%M", 7, day), "07_0000");
}

// The file changes only when a write falls in a new 15-minute slot. "a" at 10:07 and "b" at
// 10:14:59 share log_1000.txt, while "c" at 10:15 opens log_1015.txt. ForceCreate is off unless
// configured.
TEST(UniPeriodicRollingFileAppender, SwitchesFileWithTheSlot) {
    TempDir tmp;
    Cfg cfg("appender.P.File = log_%H%M.txt\nappender.P.Root = " + tmp.str() +
            "/\nappender.P.FreqMins = 15\nappender.P.Pattern = %m%n\n");
    auto* a = new ClockedPeriodic("P", cfg.c);
    EXPECT_EQ(a->getFreqMins(), 15);
    EXPECT_FALSE(a->getForceCreate());
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    a->now = makeTime(2020, 5, 6, 10, 7, 0);
    a->format(&r, "a");
    a->now = makeTime(2020, 5, 6, 10, 14, 59);
    a->format(&r, "b");
    a->now = makeTime(2020, 5, 6, 10, 15, 0);
    a->format(&r, "c");
    EXPECT_EQ(a->getCurrentFileName(), tmp / "log_1015.txt");
    // Midnight starts a new slot count.
    a->now = makeTime(2020, 5, 6, 23, 59, 0);
    a->format(&r, "d");
    a->now = makeTime(2020, 5, 7, 0, 1, 0);
    a->format(&r, "e");
    a->release();
    EXPECT_EQ(TempDir::read(tmp / "log_1000.txt"), "a\nb\n");
    EXPECT_EQ(TempDir::read(tmp / "log_1015.txt"), "c\n");
    EXPECT_EQ(TempDir::read(tmp / "log_2345.txt"), "d\n");
    EXPECT_EQ(TempDir::read(tmp / "log_0000.txt"), "e\n");
}

TEST(UniPeriodicRollingFileAppender, FreqMinsIsClamped) {
    TempDir tmp;
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    {
        // 2000 behaves as 1440: one file per day.
        Cfg cfg("appender.P.File = " + tmp.str() + "/big_%H%M.txt\nappender.P.FreqMins = 2000\nappender.P.Pattern = %m%n\n");
        auto* a = new ClockedPeriodic("P", cfg.c);
        // 2000 reads back as 1440, so 10:07 and 23:07 both map to the 0000 slot.
        EXPECT_EQ(a->getFreqMins(), 1440);
        a->now = makeTime(2020, 5, 6, 10, 7, 0);
        a->format(&r, "1");
        a->now = makeTime(2020, 5, 6, 23, 7, 0);
        a->format(&r, "2");
        a->release();
        EXPECT_EQ(TempDir::read(tmp / "big_0000.txt"), "1\n2\n");
    }
    {
        // -5 behaves as 0: one file, named when first written, never rolled.
        Cfg cfg("appender.P.File = " + tmp.str() + "/neg_%H%M.txt\nappender.P.FreqMins = -5\nappender.P.Pattern = %m%n\n");
        auto* a = new ClockedPeriodic("P", cfg.c);
        // -5 reads back as 0, so the name comes from the first write at 10:07, and the 11:08 write
        // goes to the same file.
        EXPECT_EQ(a->getFreqMins(), 0);
        a->now = makeTime(2020, 5, 6, 10, 7, 0);
        a->format(&r, "1");
        a->now = makeTime(2020, 5, 6, 11, 8, 0);
        a->format(&r, "2");
        a->release();
        EXPECT_EQ(TempDir::read(tmp / "neg_1007.txt"), "1\n2\n");
        EXPECT_FALSE(UniFile((tmp / "neg_1108.txt").c_str()).exists());
    }
}

TEST(UniPeriodicRollingFileAppender, ForceCreateHelper) {
    TempDir tmp;
    Cfg cfg("appender.P.File = " + tmp.str() + "/f_%H.txt\nappender.P.FreqMins = 60\nappender.P.ForceCreate = TRUE\n");
    // The plain appender class is used here, so the helper thread runs against the real clock.
    auto* a = new UniPeriodicRollingFileAppender("P", cfg.c);
    EXPECT_TRUE(a->getForceCreate());
    {
        // The appender's own helper checks once a minute; a quick one shows
        // what it does: the file appears without anything being logged.
        PRFAHelper quick(a, 50);
        EXPECT_TRUE(waitFor([&] { return a->isOpen(); }));
        EXPECT_TRUE(UniFile(a->getCurrentFileName().c_str()).exists());
    }
    auto start = std::chrono::steady_clock::now();
    a->release();  // stops the helper thread without waiting a minute
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Without a period the helper has nothing to do.
    Cfg none("appender.Q.File = " + tmp.str() + "/q.txt\nappender.Q.ForceCreate = true\n");
    // Q has no FreqMins, so its helper stops by itself (isRunning turns false) and never opens
    // q.txt.
    auto* q = new UniPeriodicRollingFileAppender("Q", none.c);
    {
        PRFAHelper idle(q, 50);
        EXPECT_TRUE(waitFor([&] { return !idle.isRunning(); }));
    }
    EXPECT_FALSE(q->isOpen());
    q->release();
}

// The backslash before the file name becomes a slash, as with the plain file appender. Unlike
// UniFileAppender, this appender opens its file at construction. A write whose local day differs
// from the open file's day switches to the new name: 23:59 on 3 February and 00:00:01 on 4
// February land in separate files, and the new one is created with mode 0600.
TEST(UniDailyRollingFileAppender, SwitchesAtTheFirstWriteOfANewDay) {
    TempDir tmp;
    Cfg cfg("appender.D.File = " + tmp.str() + "\\day_%Y%m%d.log\nappender.D.Pattern = %m%n\n");
    auto* a = new ClockedDaily("D", cfg.c);
    EXPECT_TRUE(a->isOpen());  // opened at construction
    a->now = makeTime(2021, 2, 3, 23, 59, 0, 33);
    a->restart();
    EXPECT_EQ(a->getCurrentFileName(), tmp / "day_20210203.log");
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    a->format(&r, "late");
    a->now = makeTime(2021, 2, 4, 0, 0, 1, 34);
    a->format(&r, "early");
    a->release();
    EXPECT_EQ(TempDir::read(tmp / "day_20210203.log"), "late\n");
    EXPECT_EQ(TempDir::read(tmp / "day_20210204.log"), "early\n");
    EXPECT_EQ(TempDir::mode(tmp / "day_20210204.log"), 0600);

    // A fixed name never rolls.
    Cfg fixed("appender.D.File = " + tmp.str() + "/fixed.log\nappender.D.Pattern = %m%n\n");
    // The name has no date fields, so a write on the next day keeps using fixed.log.
    auto* b = new ClockedDaily("D", fixed.c);
    b->now = makeTime(2021, 2, 4, 0, 0, 1, 34);
    b->format(&r, "x");
    b->now = makeTime(2021, 2, 5, 0, 0, 1, 35);
    b->format(&r, "y");
    b->release();
    EXPECT_EQ(TempDir::read(tmp / "fixed.log"), "x\ny\n");

    // A file that cannot be opened is reported once and lines are dropped.
    TempDir::write(tmp / "blk", "x");
    // blk is a file, so blk/%Y.log cannot be opened. The report comes at construction and shows
    // the unexpanded pattern.
    Cfg bad("appender.D.File = " + tmp.str() + "/blk/%Y.log\n");
    testing::internal::CaptureStdout();
    auto* c = new UniDailyRollingFileAppender("D", bad.c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "UniDailyRollingFileAppender [D]: cannot open file [" + tmp.str() + "/blk/%Y.log]\n");
    c->format(&r, "dropped");
    EXPECT_FALSE(c->isOpen());
    c->release();
}

namespace {

// Binds to loopback with port 0 so the kernel picks a free port, then reads the chosen port back
// with getsockname. Tests use it as a syslog destination.
class UdpReceiver {
public:
    UdpReceiver() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpReceiver() { close(fd_); }
    int port() const { return port_; }
    // One datagram, or "" after 2 s.
    std::string receive() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) return "";
        // The longest datagram sent in these tests is 1022 bytes, so one recv into 4096 bytes
        // holds it whole.
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace

// Each datagram is the priority in angle brackets followed directly by the laid-out line. The
// pattern supplies the RFC3164 date and the category, which the default-style category output
// follows with a tab. DEBUG gives <15>, INFO <14>, WARN <12>, ERROR <11> and FATAL <8>. The
// unknown level 7 gets INFO's <14>.
TEST(UniSyslogAppender, SendsRfc3164Datagrams) {
    UdpReceiver rx;
    Cfg cfg("appender.S.RemoteHost = 127.0.0.1:" + std::to_string(rx.port()) +
            "\nappender.S.LocalHost = localhost:0\nappender.S.Pattern = %d{RFC3164} %c: %m%n\n");
    auto* a = new UniSyslogAppender("S", cfg.c);
    ASSERT_TRUE(a->getSender()->hasDestination());
    struct tm t = makeTime(2014, 3, 7, 9, 5, 2);
    struct {
        int level;
        const char* pri;
    } cases[] = {{UniLogger::DEBUG, "<15>"}, {UniLogger::FATAL, "<8>"}, {UniLogger::ERROR, "<11>"},
                 {UniLogger::WARN, "<12>"},  {UniLogger::INFO, "<14>"}, {7, "<14>"}};
    for (const auto& c : cases) {
        UniLogRecord r = makeRecord(&t, 0, 0, c.level, "raderudiravuv.DNSClient");
        a->format(&r, "query sent");
        EXPECT_EQ(rx.receive(), std::string(c.pri) + "Mar  7 09:05:02 raderudiravuv.DNSClient\t: query sent\n");
    }
    // Long lines are cut to 1022 bytes, without a NUL.
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "c");
    a->format(&r, std::string(3000, 'x').c_str());
    std::string got = rx.receive();
    // The 1022 bytes include the four-byte "<14>" prefix.
    EXPECT_EQ(got.size(), 1022u);
    EXPECT_EQ(got.substr(0, 4), "<14>");
    EXPECT_EQ(got.find('\0'), std::string::npos);
    a->release();
}

// splitHostPort keeps the default port when no ":port" follows the host. An appender whose
// RemoteHost has no port, or that has no settings at all, still targets 514.
TEST(UniSyslogAppender, HostsAndPorts) {
    std::string host;
    int port = 0;
    UniSyslogAppender::splitHostPort("loghost", 514, host, port);
    EXPECT_EQ(host, "loghost");
    EXPECT_EQ(port, 514);
    UniSyslogAppender::splitHostPort("10.0.0.1:1514", 514, host, port);
    EXPECT_EQ(host, "10.0.0.1");
    EXPECT_EQ(port, 1514);

    Cfg noPort("appender.S.RemoteHost = 127.0.0.1\n");
    UniSyslogAppender* a = new UniSyslogAppender("S", noPort.c);
    EXPECT_EQ(a->getSender()->getDestinationPort(), 514);
    a->release();
    Cfg defaults("");
    UniSyslogAppender* b = new UniSyslogAppender("S", defaults.c);
    EXPECT_EQ(b->getSender()->getDestinationPort(), 514);
    // 513 needs privileges; either it is bound or an ephemeral port is used.
    EXPECT_GT(b->getSender()->getLocalPort(), 0);
    b->release();

    // Facility 1 and severity 7 give 1 × 8 + 7 = 15.
    EXPECT_EQ(SyslogSender::priority(1, 7), 15);
    EXPECT_EQ(SyslogSender::priority(30, 3), 187);
    EXPECT_EQ(SyslogSender::priority(1, 9), 9);

    // An unresolvable destination sends nothing.
    SyslogSender none("localhost", 0, "no.such.host.invalid", 514);
    EXPECT_FALSE(none.hasDestination());
    // send returns the number of bytes sent: 0 here with no destination, and 6 for "<14>hi" in the
    // next test.
    EXPECT_EQ(none.send(1, 6, "x"), 0);
}

// Both senders are asked to bind the port holder already owns, so each falls back to a
// kernel-chosen local port. Sending still works: "hi" arrives as "<14>hi", six bytes.
TEST(UniSyslogAppender, FallsBackToAnEphemeralPortOnce) {
    // Hold a port without SO_REUSEADDR so that binding it fails.
    int holder = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    int busy = ntohs(a.sin_port);

    UdpReceiver rx;
    testing::internal::CaptureStdout();
    SyslogSender s1("localhost", busy, "127.0.0.1", rx.port());
    SyslogSender s2("localhost", busy, "127.0.0.1", rx.port());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(s1.getLocalPort(), busy);
    EXPECT_GT(s1.getLocalPort(), 0);
    EXPECT_EQ(s1.send(1, 6, "hi"), 6);
    EXPECT_EQ(rx.receive(), "<14>hi");
    // Said at most once per process (an earlier test may have said it).
    size_t first = printed.find("sending from an ephemeral port");
    if (first != std::string::npos) {
        EXPECT_EQ(printed.find("sending from an ephemeral port", first + 1), std::string::npos);
    }
    close(holder);
}

// The logcat appender only keeps its Tag here, and format produces no output the test can see.
// With no Tag configured, a built-in default name is used.
TEST(UniAndroidLogCatAppender, KeepsTagWritesNothing) {
    Cfg cfg("appender.L.Tag = mytag\n");
    auto* a = new UniAndroidLogCatAppender("L", cfg.c);
    EXPECT_EQ(a->getTag(), "mytag");
    struct tm t = makeTime(2020, 1, 1, 0, 0, 0);
    UniLogRecord r = makeRecord(&t, 0, 0, UniLogger::INFO, "x");
    a->format(&r, "nothing");
    a->release();
    Cfg none("");
    auto* b = new UniAndroidLogCatAppender("L", none.c);
    EXPECT_EQ(b->getTag(), "verizudodeziv");
    b->release();
}
