/*
 * Checks UniDate parsing, validation, printing and arithmetic through its public methods. Text is
 * read in three layouts: a fixed "YYYY-MM-DD HH:mm:ss,qqq ±ZZ" form, a compact all-digit form and
 * a words form with month and weekday names. Dates are then checked with isValid, getDayOfYear and
 * compare, printed with toString styles and format patterns, and moved with diff and add through
 * UniTimeSpan. Unset fields read as -1 throughout, and the tests pin down how they print and
 * validate.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "base/time/UniDate.h"

namespace {

// Builds a date from text in the fixed layout, so each test can state dates as readable strings.
UniDate fixed(const char* text) { return UniDate(text, UniDate::FORMAT_FIXED); }

}  // namespace

TEST(UniDate, ParseFixedLayout) {
    UniDate d = fixed("2014-03-07 09:05:02,042 +01");
    EXPECT_EQ(d.getYear(), 2014);
    EXPECT_EQ(d.getMonth(), 3);
    EXPECT_EQ(d.getDay(), 7);
    EXPECT_EQ(d.getHour(), 9);
    EXPECT_EQ(d.getMinute(), 5);
    EXPECT_EQ(d.getSecond(), 2);
    EXPECT_EQ(d.getMillisecond(), 42);
    EXPECT_EQ(d.getZone(), 1);
    EXPECT_TRUE(d.isValid());
    // A missing zone reads as -1, the same as an explicit "-01", while "+30" lies outside any zone
    // and reads as 0.
    EXPECT_EQ(fixed("2014-03-07 09:05:02,042 -01").getZone(), -1);
    EXPECT_EQ(fixed("2014-03-07 09:05:02,042").getZone(), -1);
    EXPECT_EQ(fixed("2014-03-07 09:05:02,042 +30").getZone(), 0);

    // Hour 24 passes parse and fails validation.
    UniDate h24 = fixed("2014-03-07 24:00:00,000");
    EXPECT_EQ(h24.getHour(), 24);
    EXPECT_FALSE(h24.isValid());

    // Month 13 is rejected, and the day needs two digits, so parsing stops and every later field
    // stays -1.
    UniDate partial = fixed("2014-13-3");
    EXPECT_EQ(partial.getMonth(), -1);
    EXPECT_EQ(partial.getDay(), -1);  // one digit only
    EXPECT_EQ(partial.getHour(), -1);

    // The constructor takes year, month, day, hour, minute, second, millisecond, weekday, zone and
    // format, in that order.
    UniDate untouched(2001, 2, 3, 4, 5, 6, 7, 1, 0, UniDate::FORMAT_FIXED);
    // Text with no date in it still reports success and leaves every field as it was.
    EXPECT_TRUE(untouched.parse("abc"));
    EXPECT_EQ(untouched.getYear(), 2001);

    // With format code 7, parse rejects even a well-formed fixed date.
    UniDate bad(false, 7);
    EXPECT_FALSE(bad.parse("2014-03-07"));

    // The compact layout is the fixed one without separators or zone: YYYYMMDDHHmmssqqq.
    UniDate c("20140307090502042", UniDate::FORMAT_COMPACT);
    EXPECT_EQ(c.compare(fixed("2014-03-07 09:05:02,042")), 0);
    EXPECT_STREQ(c.toString().c_str(), "20140307090502042");
}

TEST(UniDate, ParseWords) {
    UniDate d("Fri, 07 Mar 2014 09:05:02 GMT", UniDate::FORMAT_WORDS);
    // Weekdays count from Sunday as 0, so Friday is 5.
    EXPECT_EQ(d.getWeekday(), 5);
    EXPECT_EQ(d.getDay(), 7);
    EXPECT_EQ(d.getMonth(), 3);
    EXPECT_EQ(d.getYear(), 2014);
    EXPECT_EQ(d.getHour(), 9);
    EXPECT_EQ(d.getMinute(), 5);
    EXPECT_EQ(d.getSecond(), 2);
    EXPECT_EQ(d.getZone(), 0);
    // Runs of spaces are skipped, a two-digit year 14 becomes 2014, and a missing weekday name
    // leaves -1.
    UniDate e("7  Mar 14   09:05:02   EST", UniDate::FORMAT_WORDS);
    EXPECT_EQ(e.getWeekday(), -1);
    EXPECT_EQ(e.getYear(), 2014);
    EXPECT_EQ(e.getZone(), -5);

    struct Z {
        const char* text;
        int zone;
    };
    // Zones come as names, "gmt" with an offset, bare signed hours, or ±HHMM with the minutes
    // dropped ("-0530" gives -5). Single military letters map Z to 0, A to M to +1 to +12 and N to
    // Y to -1 to -12. Unknown text gives 0.
    const Z zones[] = {{"gmt+1", 1}, {"UT", 0}, {"CEST", 2}, {"EEST", 3}, {"akst", -9}, {"NZST", 12},
                       {"idlw", -12}, {"jst", 9}, {"+5", 5}, {"-5", -5}, {"+0100", 1}, {"-0530", -5},
                       {"Z", 0}, {"A", 1}, {"M", 12}, {"N", -1}, {"Y", -12}, {"xx", 0}};
    for (const Z& z : zones) EXPECT_EQ(UniDate::zoneFromText(z.text), z.zone) << z.text;

    // Numbers too large for a zone read as no zone, never as an overflowing sum.
    const char* hugeZones[] = {"a2147483647", "-2147483648", "cet2147483647", "gmt-2147483648",
                               "+99999999999", "z2147483647", "ab2147483647"};
    for (const char* z : hugeZones) EXPECT_EQ(UniDate::zoneFromText(z), 0) << z;

    // Month names match in any case and count from 1, and an unknown name gives -1.
    const char* months[] = {"jan", "FEB", "Mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(UniDate::monthFromName(months[i]), i + 1) << months[i];
    EXPECT_EQ(UniDate::monthFromName("xyz"), -1);
    const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(UniDate::weekdayFromName(days[i]), i) << days[i];
}

TEST(UniDate, ValidityAndDayOfYear) {
    // 2000 is a leap year because it divides by 400, while 1900 divides by 100 but not 400, so its
    // February 29 is invalid.
    EXPECT_TRUE(UniDate(2000, 2, 29, 0, 0, 0, 0, -1, 0, 2).isValid());
    EXPECT_FALSE(UniDate(1900, 2, 29, 0, 0, 0, 0, -1, 0, 2).isValid());
    EXPECT_TRUE(UniDate(2016, 2, 29, 23, 59, 59, 999, -1, 0, 2).isValid());
    EXPECT_FALSE(UniDate(2014, 4, 31, 0, 0, 0, 0, -1, 0, 2).isValid());
    EXPECT_FALSE(UniDate(2014, 1, 1, 0, 0, 0, 1000, -1, 0, 2).isValid());
    // Day of year counts from 0, so March 1 2000 is 31 + 29 = 60.
    EXPECT_EQ(UniDate(2014, 1, 1, 0, 0, 0, 0, -1, 0, 2).getDayOfYear(), 0);
    EXPECT_EQ(UniDate(2014, 12, 31, 0, 0, 0, 0, -1, 0, 2).getDayOfYear(), 364);
    EXPECT_EQ(UniDate(2000, 3, 1, 0, 0, 0, 0, -1, 0, 2).getDayOfYear(), 60);
    // compare yields only the sign, -1, 0 or 1, even for a one-millisecond gap.
    EXPECT_EQ(fixed("2014-03-07 09:05:02,042").compare(fixed("2014-03-07 09:05:02,043")), -1);
    EXPECT_EQ(fixed("2015-01-01 00:00:00,000").compare(fixed("2014-12-31 23:59:59,999")), 1);
}

TEST(UniDate, PrintStylesAndPattern) {
    UniDate d(2014, 3, 7, 9, 5, 2, 42, 5, 1, UniDate::FORMAT_FIXED);
    // Style 0 is the words form with an unpadded day and "GMT" plus the signed zone. Style 1 is
    // compact, style 2 is fixed with ±HHMM, style 3 is the date alone, and unknown styles give an
    // empty string.
    EXPECT_STREQ(d.toString(0).c_str(), "7 Mar 2014 09:05:02 GMT+1");
    EXPECT_STREQ(d.toString(1).c_str(), "20140307090502042");
    EXPECT_STREQ(d.toString(2).c_str(), "2014-03-07 09:05:02,042 +0100");
    EXPECT_STREQ(d.toString(3).c_str(), "2014-03-07");
    EXPECT_STREQ(d.toString(4).c_str(), "");
    // Style 2 reads back.
    UniDate back = fixed(d.toString(2).c_str());
    EXPECT_EQ(back.compare(d), 0);
    EXPECT_EQ(back.getZone(), 1);
    UniDate west(2014, 3, 7, 9, 5, 2, 42, 5, -5, UniDate::FORMAT_FIXED);
    EXPECT_STREQ(west.toString(0).c_str(), "7 Mar 2014 09:05:02 GMT-5");
    // toString with no style follows the date's own layout, here fixed, so the output parses back
    // with the same zone.
    EXPECT_EQ(fixed(west.toString().c_str()).getZone(), -5);

    UniDate unset(2014, -1, -1, -1, -1, -1, -1, -1, 0, UniDate::FORMAT_FIXED);
    // Unset fields print as their placeholder letters, an unset millisecond prints as 000, and
    // compact output stops at the first unset field.
    EXPECT_STREQ(unset.toString(2).c_str(), "2014-MM-DD HH:mm:ss,000 +0000");
    EXPECT_STREQ(unset.toString(1).c_str(), "2014");
    UniDate noMonth(2014, 13, 1, 0, 0, 0, 0, -1, 0, 2);
    // Month 13 has no name, which leaves two spaces, and zone 0 prints "GMT" without an offset.
    EXPECT_STREQ(noMonth.toString(0).c_str(), "1  2014 00:00:00 GMT");

    // %y gives the two-digit year and %q the three-digit millisecond.
    EXPECT_STREQ(d.format("%d.%m.%y %H:%M").c_str(), "07.03.14 09:05");
    EXPECT_STREQ(d.format("%Y %S.%q 100%%").c_str(), "2014 02.042 100%");
    EXPECT_STREQ(d.format("%%Y").c_str(), "2014");
}

TEST(UniDate, DiffAndAdd) {
    // diff returns days, seconds and microseconds, so the 500 ms gap is 500000 micros.
    UniTimeSpan s = fixed("2014-03-01 00:00:00,000").diff(fixed("2014-02-28 23:59:59,500"));
    EXPECT_EQ(s.getDays(), 0);
    EXPECT_EQ(s.getSeconds(), 0);
    EXPECT_EQ(s.getMicros(), 500000);

    // Across a year end (and a leap year).
    UniTimeSpan y = fixed("2017-01-01 01:00:00,000").diff(fixed("2015-12-31 23:00:00,000"));
    // 2016 is a leap year, so the gap is 366 days plus 2 hours, which is 7200 seconds.
    EXPECT_EQ(y.getDays(), 366);
    EXPECT_EQ(y.getSeconds(), 7200);
    UniTimeSpan neg = fixed("2015-12-31 23:00:00,000").diff(fixed("2016-01-01 01:00:00,000"));
    EXPECT_EQ(neg.compare(UniTimeSpan(0, 7200).negate()), 0);
    // A difference involving an invalid date (February 30) is the empty span.
    EXPECT_EQ(fixed("2014-02-30 00:00:00,000").diff(fixed("2014-01-01 00:00:00,000")).compare(UniTimeSpan()), 0);

    UniDate d = fixed("2014-12-31 20:00:00,000");
    ASSERT_TRUE(d.add(UniTimeSpan(0, 30 * 3600)));
    // 20:00 plus 30 hours crosses two day ends and a year end. The zone prints -0100 because the
    // parsed text had no zone, which reads as -1.
    EXPECT_STREQ(d.toString(2).c_str(), "2015-01-02 02:00:00,000 -0100");
    UniDate leap = fixed("2016-02-28 12:00:00,900");
    // 1 day takes it to Feb 29 12:00:00.900, 43200 s to Mar 1 00:00:00.900, and 200000 µs carries
    // the milliseconds to 00:00:01.100.
    ASSERT_TRUE(leap.add(UniTimeSpan(1, 43200, 200000)));
    EXPECT_EQ(leap.compare(fixed("2016-03-01 00:00:01,100")), 0);
    UniDate longWay = fixed("2014-01-31 00:00:00,000");
    ASSERT_TRUE(longWay.add(UniTimeSpan(365, 0)));
    EXPECT_EQ(longWay.compare(fixed("2015-01-31 00:00:00,000")), 0);
    // diff and add agree.
    UniDate a = fixed("2013-06-15 10:20:30,400");
    UniDate b = fixed("2016-03-02 01:02:03,004");
    UniDate c = a;
    ASSERT_TRUE(c.add(b.diff(a)));
    EXPECT_EQ(c.compare(b), 0);
    UniDate invalid = fixed("2014-02-30 00:00:00,000");
    // add refuses an invalid date and returns false.
    EXPECT_FALSE(invalid.add(UniTimeSpan(1, 0)));
}

TEST(UniDate, NowIsLocalTime) {
    // Passing true fills the date from the current local clock.
    UniDate d(true, UniDate::FORMAT_FIXED);
    time_t t = std::time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    EXPECT_EQ(d.getYear(), local.tm_year + 1900);
    EXPECT_TRUE(d.isValid());
    EXPECT_GE(d.getWeekday(), 0);
    EXPECT_LE(d.getWeekday(), 6);
    EXPECT_GE(d.getZone(), -12);
    EXPECT_LE(d.getZone(), 14);
}

// Numbers in the words layout that no date can hold make their field unset
// (-1), so the date is invalid as any malformed one, and nothing overflows.
TEST(UniDate, WordsWithHugeNumbersAreInvalid) {
    // Each case gives the expected day, year, hour and zone. An oversized zone falls back to 0
    // rather than -1.
    const struct {
        const char* text;
        int day, year, hour, zone;
    } cases[] = {
        {"2147483647 D", -1, 2000, 0, 0},
        {"-2147483648 Dec 2014", -1, 2014, 0, 0},
        {"x, 1 Jan 2014 0:0:0 cet2147483647", 1, 2014, 0, 0},
        {"1 Jan 2147483647 0:0:0 GMT", 1, -1, 0, 0},
        {"1 Jan 2014 2147483648:0:0 GMT", 1, 2014, -1, 0},
        {"1 Jan 2014 0:0:0 a2147483647", 1, 2014, 0, 0},
        {"1 Jan 2014 0:0:0 -2147483648", 1, 2014, 0, 0},
    };
    for (const auto& c : cases) {
        UniDate d(c.text, UniDate::FORMAT_WORDS);
        EXPECT_EQ(d.getDay(), c.day) << c.text;
        EXPECT_EQ(d.getYear(), c.year) << c.text;
        EXPECT_EQ(d.getHour(), c.hour) << c.text;
        EXPECT_EQ(d.getZone(), c.zone) << c.text;
        if (c.day < 0 || c.hour < 0) {
            EXPECT_FALSE(d.isValid()) << c.text;
        }
        (void)d.getDayOfYear();
        (void)d.toString(0);
    }
    // A stored day of any size gives -1, not an overflowed day of the year.
    EXPECT_EQ(UniDate(2014, 12, 2147483647, 0, 0, 0, 0, -1, 0, 2).getDayOfYear(), -1);
}
