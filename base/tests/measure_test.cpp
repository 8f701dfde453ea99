#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "base/measure/Measure.h"
#include "base/measure/MeasureRepo.h"
#include "base/measure/MeasureTarget.h"
#include "base/threads/UniThread.h"
#include "base/time/UniTime.h"
#include "base/containers/UniVector.h"
#include "support/TempDir.h"

namespace {

struct KindCase {
    int kind;
    std::vector<double> samples;
    double first;   // first read
    double second;  // read again without samples
};

TEST(Measure, KindsReadAndReset) {
    const KindCase cases[] = {
        {Measure::LAST_VALUE, {4, 9}, 9, 9},
        {Measure::SUM, {1.5, 2, 3}, 6.5, 0},
        {Measure::MAXIMUM, {-5, -3}, -3, 0},
        {Measure::MINIMUM, {5, 3}, 3, 0},
        {Measure::SAMPLE_COUNT, {7, 7, 7}, 3, 0},
        {Measure::AVERAGE, {2, 4, 9}, 5, 0},
        {Measure::OCCURRED, {42}, 1, 0},
        {99, {1, 2}, 0, 0},
    };
    for (const auto& c : cases) {
        Measure m("x", c.kind);
        for (double s : c.samples) m.addSample(s);
        EXPECT_EQ(c.first, m.getValue()) << "kind " << c.kind;
        EXPECT_EQ(c.second, m.getValue()) << "kind " << c.kind;
    }

    // The first sample after a read starts a new extreme.
    Measure max("m", Measure::MAXIMUM);
    max.addSample(-5);
    max.addSample(-3);
    EXPECT_EQ(-3, max.getValue());
    max.addSample(-7);
    EXPECT_EQ(-7, max.getValue());
    Measure min("m", Measure::MINIMUM);
    min.addSample(8);
    EXPECT_EQ(8, min.getValue());
    min.addSample(12);
    EXPECT_EQ(12, min.getValue());
    EXPECT_STREQ("m", max.getColumnTitle().c_str());
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::string text = TempDir::read(path), line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

TEST(MeasureTarget, HeaderLinesAndPeriod) {
    TempDir dir;
    Measure* sum = new Measure("AEC.erle", Measure::SUM);
    Measure* avg = new Measure("AEC.delay", Measure::AVERAGE);
    UniVector ms;
    ms.addElement(sum);
    ms.addElement(avg);
    const std::string path = dir / "sub/analisys.csv";
    MeasureTarget* t = new MeasureTarget(ms, path.c_str(), 60000);
    sum->release();  // the target keeps its own references
    avg->release();
    ASSERT_TRUE(t->hasOutput());
    struct stat st{};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    ASSERT_EQ(0, stat((dir / "sub").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);

    t->addSample("AEC.erle", 2);
    t->writeLine();  // not started: nothing
    EXPECT_EQ((std::vector<std::string>{"0, AEC.erle, AEC.delay"}), lines(path));

    t->start();
    t->addSample("AEC.erle", 3);
    t->addSample("AEC.delay", 10);
    t->addSample("AEC.delay", 20);
    t->addSample("aec.delay", 1000);  // names are case-sensitive
    t->writeLine();                   // at once after start
    t->addSample("AEC.erle", 1);
    t->writeLine();  // within the period: nothing
    auto l = lines(path);
    ASSERT_EQ(2u, l.size());
    unsigned ms0 = 0;
    double v1 = 0, v2 = 0;
    ASSERT_EQ(3, sscanf(l[1].c_str(), "%u, %lf, %lf", &ms0, &v1, &v2)) << l[1];
    EXPECT_LT(ms0, 1000u);
    EXPECT_EQ(5.0, v1);
    EXPECT_EQ(15.0, v2);
    EXPECT_NE(std::string::npos, l[1].find(", 5.000000, 15.000000"));

    t->stop();
    EXPECT_FALSE(t->isEnabled());
    t->release();

    // A file that cannot be created leaves the target silent.
    TempDir::write(dir / "g", "");
    Measure* m = new Measure("AEC.erle", Measure::SUM);
    UniVector one;
    one.addElement(m);
    MeasureTarget* bad = new MeasureTarget(one, (dir / "g/x.csv").c_str(), 1000);
    m->release();
    EXPECT_FALSE(bad->hasOutput());
    bad->start();
    bad->addSample("AEC.erle", 1);
    bad->writeLine();
    bad->release();
}

// Waits up to 10 s (a stalled machine) for a file to hold at least n lines.
bool waitLines(const std::string& path, size_t n) {
    for (int i = 0; i < 1000; ++i) {
        if (lines(path).size() >= n) return true;
        UniThreadAbstract::sleepMillis(10);
    }
    return false;
}

// The sum of the first value column over the lines from index first on.
double countsFrom(const std::string& path, size_t first) {
    const auto l = lines(path);
    double total = 0;
    for (size_t k = first; k < l.size(); ++k) {
        unsigned ms = 0;
        double c = 0;
        if (sscanf(l[k].c_str(), "%u, %lf", &ms, &c) == 2) total += c;
    }
    return total;
}

TEST(MeasureRepo, ConcurrentProducersReachTheTarget) {
    TempDir dir;
    MeasureRepo repo;
    Measure* count = new Measure("pkt", Measure::SAMPLE_COUNT);
    Measure* sum = new Measure("pkt", Measure::SUM);
    UniVector ms;
    ms.addElement(count);
    ms.addElement(sum);
    const std::string path = dir / "repo.csv";
    // A long period: the first line goes at once (before any sample), the
    // second only after the producers are done.
    ASSERT_TRUE(repo.addTarget("analisys", ms, path.c_str(), 400));
    count->release();
    sum->release();

    repo.addSample("pkt", 1);  // disabled: dropped
    repo.setEnabled(true);
    ASSERT_TRUE(waitLines(path, 2));

    // Few enough records to fit the queue between two passes.
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> producers;
    for (int i = 0; i < kThreads; ++i)
        producers.emplace_back([&repo] {
            for (int k = 0; k < kEach; ++k) {
                repo.addSample("pkt", 2);
                repo.addSample("other", 1);
                if (k % 50 == 0) std::this_thread::yield();
            }
        });
    for (auto& p : producers) p.join();
    // Totals over the lines after the first; a slow machine may split them.
    double count2 = 0, sum2 = 0;
    for (int i = 0; i < 1000 && count2 < kThreads * kEach; ++i) {
        UniThreadAbstract::sleepMillis(10);
        auto l = lines(path);
        ASSERT_EQ("0, pkt, pkt", l[0]);
        double c1 = -1, s1 = -1;
        unsigned t1 = 0;
        ASSERT_EQ(3, sscanf(l[1].c_str(), "%u, %lf, %lf", &t1, &c1, &s1));
        EXPECT_EQ(0.0, c1);  // the immediate first line, before any sample
        count2 = sum2 = 0;
        for (size_t k = 2; k < l.size(); ++k) {
            double c = 0, s = 0;
            ASSERT_EQ(3, sscanf(l[k].c_str(), "%u, %lf, %lf", &t1, &c, &s));
            count2 += c;
            sum2 += s;
        }
    }
    EXPECT_EQ(kThreads * kEach, count2);
    EXPECT_EQ(2.0 * kThreads * kEach, sum2);

    MeasureTarget* t = repo.getTarget("analisys");
    ASSERT_NE(nullptr, t);
    t->stop();
    t->release();
    EXPECT_EQ(nullptr, repo.getTarget("Analisys"));
    repo.removeTarget("analisys");
    EXPECT_EQ(nullptr, repo.getTarget("analisys"));
}

TEST(MeasureRepo, DropsLongNamesAndOverflow) {
    TempDir dir;
    MeasureRepo repo;
    Measure* count = new Measure(std::string(4096, 'n').c_str(), Measure::SAMPLE_COUNT);
    UniVector ms;
    ms.addElement(count);
    const std::string path = dir / "long.csv";
    repo.addTarget("t", ms, path.c_str(), 200);
    count->release();
    repo.setEnabled(true);
    ASSERT_TRUE(waitLines(path, 2));  // the immediate first line

    const std::string ok(4096, 'n');
    const std::string tooLong(4097, 'n');
    repo.addSample(tooLong.c_str(), 1);
    repo.addSample(ok.c_str(), 1);
    // The sample lands in the next line, or a later one on a stalled machine.
    ASSERT_TRUE(waitLines(path, 3));
    for (int i = 0; i < 100 && countsFrom(path, 2) < 1; ++i) UniThreadAbstract::sleepMillis(50);
    EXPECT_EQ(1.0, countsFrom(path, 2));

    // Overflow: a burst larger than the ring loses the excess, never blocks,
    // and the records that fit arrive whole.
    repo.removeTarget("t");
    const std::string big(4000, 'x');
    Measure* n2 = new Measure(big.c_str(), Measure::SAMPLE_COUNT);
    UniVector ms2;
    ms2.addElement(n2);
    const std::string path2 = dir / "burst.csv";
    repo.addTarget("t", ms2, path2.c_str(), 100);
    n2->release();
    ASSERT_TRUE(waitLines(path2, 2));
    // 40 records of 4012 bytes; 15 fit the ring at once. A pass that drains
    // while the burst is still being posted makes room for more, so a burst
    // that lost nothing is tried again.
    bool lost = false;
    for (int attempt = 0; attempt < 5 && !lost; ++attempt) {
        const size_t before = lines(path2).size();
        for (int i = 0; i < 40; ++i) repo.addSample(big.c_str(), 1);
        // two more lines: every record that got in has been counted
        ASSERT_TRUE(waitLines(path2, before + 2));
        const double got = countsFrom(path2, before);
        EXPECT_GE(got, 15.0);
        EXPECT_LE(got, 40.0);
        lost = got < 40.0;
    }
    EXPECT_TRUE(lost);
}

TEST(MeasureRepo, SingleInstance) {
    EXPECT_EQ(MeasureRepo::getInstance(), MeasureRepo::getInstance());
}

}  // namespace
