/*
 * Tests loading the logging configuration from a file and applying it to loggers. load writes a
 * text to a temporary file and passes its path to UniLogger::init. The tests then read levels,
 * appender counts and named appenders from the UniLoggerConfig registry. Order matters: the first
 * test runs before anything is loaded, and later ones rely on each load replacing the settings of
 * every logger made so far. Appenders fetched by name come with a reference that the caller
 * releases.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/logging/UniAppender.h"
#include "base/logging/UniConsoleAppender.h"
#include "base/logging/UniFileAppender.h"
#include "base/logging/UniLogger.h"
#include "base/logging/UniLoggerConfig.h"
#include "base/logging/UniRollingFileAppender.h"
#include "base/containers/UniStrArray.h"
#include "base/logging/UniSyslogAppender.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

// Loads a configuration text through init.
bool load(TempDir& tmp, const std::string& text, const char* name = "unilog.cfg") {
    // The same file name is reused unless another is given, so a second load in one test
    // overwrites the first text.
    std::string path = tmp / name;
    TempDir::write(path, text);
    UniStrArray c;
    c.add(path.c_str());
    return UniLogger::init(c);
}

template <class T>
bool appenderIs(const char* name) {
    // A null result means no appender has that name; otherwise the fetched reference is released
    // after the type check.
    UniAppender* a = UniLoggerConfig::getAppender(name);
    if (!a) return false;
    bool is = dynamic_cast<T*>(a) != nullptr;
    a->release();
    return is;
}

}  // namespace

// Runs first (gtest keeps file order): nothing is loaded yet.
TEST(UniLoggerConfig, EverythingOffBeforeInit) {
    // With nothing loaded, a new logger is OFF and has no appenders.
    UniLogger* l = UniLogger::getLogger("test.before.init");
    EXPECT_EQ(l->getLevel(), UniLogger::OFF);
    EXPECT_EQ(l->getAppenderCount(), 0);

    TempDir tmp;
    UniStrArray none;
    none.add((tmp / "a.cfg").c_str());
    none.add((tmp / "b.cfg").c_str());
    // Neither candidate exists, so init fails and everything stays off, and a category lookup
    // reports OFF.
    EXPECT_FALSE(UniLogger::init(none));
    EXPECT_EQ(UniLogger::getLogger("test.before.init2")->getLevel(), UniLogger::OFF);
    EXPECT_STREQ(UniLogger::getCategoryValue(UniStr("category.x.y")).c_str(), "OFF");
}

// The first candidate is missing, so the second one is loaded.
TEST(UniLoggerConfig, FirstExistingCandidateIsLoaded) {
    TempDir tmp;
    TempDir::write(tmp / "second.cfg", "rootCategory = ERROR\n");
    UniStrArray c;
    c.add((tmp / "first.cfg").c_str());
    c.add((tmp / "second.cfg").c_str());
    EXPECT_TRUE(UniLogger::init(c));
    EXPECT_EQ(UniLogger::getLogger("test.candidates")->getLevel(), UniLogger::ERROR);
}

TEST(UniLoggerConfig, RootCategoryAndInheritance) {
    TempDir tmp;
    // A1 has no appender.A1 line and still becomes a console appender; F becomes a syslog
    // appender.
    ASSERT_TRUE(load(tmp,
                     "rootCategory = INFO, A1\n"
                     "category.dudarodezozer = DEBUG, F\n"
                     "appender.F = SyslogAppender\n"
                     "appender.F.LocalHost = localhost:0\n"));
    // zz.SIPManager matches no category, so it takes the root's INFO level and A1.
    UniLogger* mgr = UniLogger::getLogger("zz.SIPManager");
    EXPECT_EQ(mgr->getLevel(), UniLogger::INFO);
    EXPECT_EQ(mgr->getAppenderCount(), 1);
    EXPECT_TRUE(appenderIs<UniConsoleAppender>("A1"));  // no type given

    // The dudarodezozer category applies to every name below it.
    UniLogger* tx = UniLogger::getLogger("dudarodezozer.SIPTransaction");
    EXPECT_EQ(tx->getLevel(), UniLogger::DEBUG);
    EXPECT_EQ(tx->getAppenderCount(), 1);
    EXPECT_TRUE(appenderIs<UniSyslogAppender>("F"));
    // getCategoryValue walks up from a deep key to the nearest configured one and returns its raw
    // text.
    EXPECT_STREQ(UniLogger::getCategoryValue(UniStr("category.dudarodezozer.a.b.C")).c_str(), "DEBUG, F");

    ASSERT_TRUE(load(tmp,
                     "ROOTCATEGORY = WARN\n"
                     "Category.DudaRodezozer = DEBUG, F\n"
                     "appender.F = consoleappender\n"));
    EXPECT_EQ(tx->getLevel(), UniLogger::DEBUG);  // keys ignore case
    UniLogger* tlc = UniLogger::getLogger("libbranteltlc.TlcCall");
    // The root now has a level but no appender, so new loggers get none.
    EXPECT_EQ(tlc->getLevel(), UniLogger::WARN);
    EXPECT_EQ(tlc->getAppenderCount(), 0);
    // Loggers made earlier were reconfigured by the load.
    EXPECT_EQ(mgr->getLevel(), UniLogger::WARN);
    EXPECT_EQ(mgr->getAppenderCount(), 0);
    // A1 is not named in the second text, so the registry no longer holds it.
    EXPECT_EQ(UniLoggerConfig::getAppender("A1"), nullptr);
}

TEST(UniLoggerConfig, CategoryValueElements) {
    TempDir tmp;
    ASSERT_TRUE(load(tmp,
                     "rootCategory = OFF\n"
                     "category.t.empty = DEBUG,,A1\n"
                     "category.t.nolevel = A1, A2\n"
                     "category.t.info = INFO,A1\n"
                     "category.t.blank = ,  , \n"
                     "appender.A1 = AndroidLogCatAppender\n"
                     "appender.A2 = AndroidLogCatAppender\n"));
    // Empty elements between commas are skipped: "DEBUG,,A1" attaches one appender.
    UniLogger* e = UniLogger::getLogger("t.empty");
    EXPECT_EQ(e->getLevel(), UniLogger::DEBUG);
    EXPECT_EQ(e->getAppenderCount(), 1);
    // The first element fills the level slot: A1 parses to the default DEBUG, and only A2 is
    // attached.
    UniLogger* n = UniLogger::getLogger("t.nolevel");
    EXPECT_EQ(n->getLevel(), UniLogger::DEBUG);
    EXPECT_EQ(n->getAppenderCount(), 1);
    // t.info.sub inherits from t.info.
    UniLogger* i = UniLogger::getLogger("t.info.sub");
    EXPECT_EQ(i->getLevel(), UniLogger::INFO);
    // A value without any element leaves the level as it was (WARN for a new logger).
    UniLogger* b = UniLogger::getLogger("t.blank");
    EXPECT_EQ(b->getLevel(), UniLogger::WARN);
    EXPECT_EQ(b->getAppenderCount(), 0);
    // A name without a category falls back to the root's OFF.
    EXPECT_EQ(UniLogger::getLogger("other")->getLevel(), UniLogger::OFF);
}

TEST(UniLoggerConfig, SharedAppenderSharesOneFile) {
    TempDir tmp;
    UniLogger::setRootPath(UniPath(tmp.str().c_str()));
    ASSERT_TRUE(load(tmp,
                     "rootCategory = OFF\n"
                     "category.share.one = INFO, LOG\n"
                     "category.share.two = DEBUG, LOG\n"
                     "appender.LOG = FileAppender\n"
                     "appender.LOG.File = shared.log\n"
                     "appender.LOG.Root = /not/used/\n"
                     "appender.LOG.Pattern = %c%m%n\n"));
    UniLogger* one = UniLogger::getLogger("share.one");
    UniLogger* two = UniLogger::getLogger("share.two");
    UniAppender* a = UniLoggerConfig::getAppender("LOG");
    ASSERT_NE(a, nullptr);
    auto* f = dynamic_cast<UniFileAppender*>(a);
    ASSERT_NE(f, nullptr);
    // The appender's Root line does not decide the place: the file lies under the root path set
    // above.
    EXPECT_EQ(f->getFileName(), tmp / "shared.log");
    // With %c%m%n the category, a tab, the message and a newline are printed; the debug call on
    // share.one is below its INFO level and is dropped.
    one->info("from %s", "one");
    two->debug("from %s", "two");
    one->debug("dropped");
    EXPECT_EQ(TempDir::read(tmp / "shared.log"), "share.one\tfrom one\nshare.two\tfrom two\n");
    // The registry, the two loggers and us.
    EXPECT_EQ(a->getRefCount(), 4);
    a->release();
    // Restores the default root path for later tests.
    UniLogger::setRootPath(UniPath());
}

TEST(UniLoggerConfig, FailedReloadKeepsLoggersAsTheyWere) {
    TempDir tmp;
    ASSERT_TRUE(load(tmp,
                     "rootCategory = INFO, K\n"
                     "appender.K = AndroidLogCatAppender\n"));
    UniLogger* l = UniLogger::getLogger("keep.me");
    ASSERT_EQ(l->getLevel(), UniLogger::INFO);
    UniAppender* before = UniLoggerConfig::getAppender("K");
    ASSERT_NE(before, nullptr);

    // An empty file counts as a failed load, and the loggers, later lookups and the registry all
    // keep the previous settings.
    TempDir::write(tmp / "unilog.cfg", "");
    // reconfigureAll reads the file that was last loaded again.
    EXPECT_FALSE(UniLogger::reconfigureAll());
    EXPECT_EQ(l->getLevel(), UniLogger::INFO);
    EXPECT_EQ(l->getAppenderCount(), 1);
    UniAppender* after = UniLoggerConfig::getAppender("K");
    EXPECT_EQ(after, before);
    // Categories asked for later still get the settings that were loaded.
    EXPECT_EQ(UniLogger::getLogger("keep.later")->getLevel(), UniLogger::INFO);

    // A missing file also fails and changes nothing.
    unlink((tmp / "unilog.cfg").c_str());
    EXPECT_FALSE(UniLogger::reconfigureAll());
    EXPECT_EQ(l->getLevel(), UniLogger::INFO);

    TempDir::write(tmp / "unilog.cfg", "rootCategory = ERROR, K\nappender.K = AndroidLogCatAppender\n");
    EXPECT_TRUE(UniLogger::reconfigureAll());
    EXPECT_EQ(l->getLevel(), UniLogger::ERROR);
    UniAppender* fresh = UniLoggerConfig::getAppender("K");
    // The successful reload builds a new appender for K, a different object from the one fetched
    // before it.
    EXPECT_NE(fresh, before);  // appenders are rebuilt
    if (after) after->release();
    before->release();
    if (fresh) fresh->release();
}

TEST(UniLoggerConfig, ObserverReconfiguresOnChange) {
    TempDir tmp;
    // With observing on, a change to the loaded file is applied without another call.
    UniLoggerConfig::setObserve(true);
    ASSERT_TRUE(load(tmp, "rootCategory = ERROR\n"));
    UniLogger* l = UniLogger::getLogger("observed.cat");
    EXPECT_EQ(l->getLevel(), UniLogger::ERROR);
    TempDir::replace(tmp / "unilog.cfg", "rootCategory = DEBUG  \n");  // another size
    // waitFor polls until the level changes or gives up.
    EXPECT_TRUE(waitFor([&] { return l->getLevel() == UniLogger::DEBUG; }));
    UniLoggerConfig::setObserve(false);
    // A new init stops the running observer.
    ASSERT_TRUE(load(tmp, "rootCategory = OFF\n", "other.cfg"));
    EXPECT_EQ(l->getLevel(), UniLogger::OFF);
}

TEST(UniLoggerConfig, PeriodicAndDailyFromTheFile) {
    TempDir tmp;
    // P gets a relative name under its own Root and a 30-minute period; D gets a full path and its
    // own pattern.
    ASSERT_TRUE(load(tmp,
                     "rootCategory = OFF\n"
                     "category.roll = INFO, P, D\n"
                     "appender.P = PeriodicRollingFileAppender\n"
                     "appender.P.File = p_%Y.log\n"
                     "appender.P.Root = " + tmp.str() + "/p/\n"
                     "appender.P.FreqMins = 30\n"
                     "appender.D = DailyRollingFileAppender\n"
                     "appender.D.File = " + tmp.str() + "/d/d_%Y.log\n"
                     "appender.D.Pattern = %p %m%n\n"));
    UniLogger* l = UniLogger::getLogger("roll");
    EXPECT_TRUE(appenderIs<UniPeriodicRollingFileAppender>("P"));
    EXPECT_TRUE(appenderIs<UniDailyRollingFileAppender>("D"));
    l->info("line");
    // Both file names hold %Y, filled with the local year when written, so the test computes the
    // same year to find them.
    char year[8];
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    strftime(year, sizeof year, "%Y", &t);
    // The level name is padded to five characters, so INFO is followed by two spaces.
    EXPECT_EQ(TempDir::read(tmp / ("d/d_" + std::string(year) + ".log")), "INFO  line\n");
    // P has no Pattern line, and its default layout puts the level between bars.
    EXPECT_NE(TempDir::read(tmp / ("p/p_" + std::string(year) + ".log")).find("|INFO |"), std::string::npos);
    ASSERT_TRUE(load(tmp, "rootCategory = OFF\n"));  // closes the files
}
