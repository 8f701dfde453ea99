/*
 * Reads, writes, compares and shifts UniDate calendar values. parse dispatches on m_format: the
 * two digit layouts go to the fixed-position reader, and the RFC 822 style goes to the word
 * reader. Both readers store -1 in a field they cannot read. toString and format write the stored
 * fields back without validating them. diff and add work only on dates that pass isValid, counting
 * whole years through daysBeforeYear and months through kDaysBefore. compare orders by fields
 * alone and ignores zone and weekday. The bounded number reader keeps word-layout fields small
 * enough that later sums stay within int.
 */
#include "base/time/UniDate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Days in a common year before the first of each month. For example, March is 59 (31 + 28).
// getDayOfYear adds the leap day itself.
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Two digits with a '0' in front of values up to 9; negative values get
// the '0' too, so -1 becomes "0-1", which stored dates already carry.
std::string two(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, v <= 9 ? "0%d" : "%d", v);
    return buf;
}

std::string three(int v) {
    char buf[16];
    // Pads to three digits for milliseconds, so 42 becomes "042".
    std::snprintf(buf, sizeof buf, "%03d", v);
    return buf;
}

std::string yearText(int y) {
    char buf[16];
    // Years 0 to 9999 are zero-padded to four digits (7 becomes "0007"); others are printed as is,
    // with no padding.
    std::snprintf(buf, sizeof buf, (y >= 0 && y <= 9999) ? "%04d" : "%d", y);
    return buf;
}

void replaceAll(std::string& s, const char* from, const std::string& to) {
    size_t flen = std::strlen(from);
    size_t pos = 0;
    while ((pos = s.find(from, pos, flen)) != std::string::npos) {
        s.replace(pos, flen, to);
        // Skips past the inserted text, so a replacement that contains the pattern is not scanned
        // again.
        pos += to.size();
    }
}

// Days before 1 January of year y, counted from an arbitrary fixed origin.
int64_t daysBeforeYear(int64_t y) {
    int64_t p = y - 1;
    // Floor division, so years before 1 still count their leap days correctly. For example,
    // fdiv(-1, 4) is -1, not 0.
    auto fdiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    return 365 * p + fdiv(p, 4) - fdiv(p, 100) + fdiv(p, 400);
}

// atoi's reading (blanks, a sign, digits up to the first other character;
// none gives 0) with a bound: a number whose size passes `limit` is not a
// date field but hostile or broken input, and must not reach arithmetic.
bool readNumber(const char* text, int limit, int* out) {
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Checked on every digit, so the 64-bit accumulator stops well before overflow. For
        // example, with limit 9999, "12345" fails at the fifth digit.
        if (v > limit) return false;
    }
    *out = static_cast<int>(negative ? -v : v);
    return true;
}

// Words-layout fields are stored unchecked, but never beyond this size, so
// that every later sum over them stays inside an int.
constexpr int kFieldLimit = 999999;
// A zone number is hours, or hhmm in the "+0100" form.
constexpr int kZoneLimit = 9999;

int fieldOrUnset(const std::string& word) {
    int v;
    // -1 only when the number exceeds kFieldLimit. A word with no digits reads as 0.
    return readNumber(word.c_str(), kFieldLimit, &v) ? v : -1;
}

struct ZoneEntry {
    const char* prefix;
    int base;
};

// Checked in this order; the first prefix the text starts with wins.
const ZoneEntry kZones[] = {
    {"gmt", 0},   {"wet", 0},    {"utc", 0},   {"ut", 0},    {"bst", 1},   {"ist", 1},   {"cet", 1},
    {"west", 1},  {"cest", 2},   {"eet", 2},   {"eest", 3},  {"msk", 3},   {"bt", 3},    {"pst", -8},
    {"msd", 4},   {"wat", -1},   {"at", -2},   {"ast", -4},  {"edt", -4},  {"adt", -3},  {"est", -5},
    {"cdt", -5},  {"cst", -6},   {"mdt", -6},  {"mst", -7},  {"pdt", -7},  {"akdt", -8}, {"akst", -9},
    {"yst", -9},  {"hst", -10},  {"cat", -10}, {"aest", 10}, {"nt", -11},  {"aedt", 11}, {"awst", 8},
    {"cct", 8},   {"jst", 9},    {"gst", 10},  {"idle", 12}, {"nzst", 12}, {"idlw", -12},
};

}  // namespace

// When now is false, the fields keep their in-class defaults.
UniDate::UniDate(bool now, int format) : m_format(format) {
    if (now) setNow();
}

UniDate::UniDate(int year, int month, int day, int hour, int minute, int second, int millisecond, int weekday,
                 int zone, int format)
    : m_format(format),
      m_year(year),
      m_month(month),
      m_day(day),
      m_hour(hour),
      m_minute(minute),
      m_second(second),
      m_millisecond(millisecond),
      m_weekday(weekday),
      m_zone(zone) {}

// The result of parse is dropped, so an unknown format leaves the defaulted fields in place.
UniDate::UniDate(const UniStrAbstract& text, int format) : m_format(format) { parse(text); }

UniDate::UniDate(const char* text, int format) : m_format(format) { parse(text); }

int UniDate::daysInMonth(int year, int month) noexcept {
    switch (month) {
    case 4: case 6: case 9: case 11: return 30;
    case 2: return isLeapYear(year) ? 29 : 28;
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    default: return 0;
    }
}

int UniDate::getDayOfYear() const {
    if (m_month < 1 || m_month > 12) return -1;
    // Wide sum: the day is a plain store and may hold any value.
    const int64_t d = int64_t{m_day} - 1 + kDaysBefore[m_month - 1] + ((m_month > 2 && isLeapYear(m_year)) ? 1 : 0);
    return (d < INT32_MIN || d > INT32_MAX) ? -1 : static_cast<int>(d);
}

bool UniDate::setNow() {
    time_t t = std::time(nullptr);
    struct tm local, utc;
    // Both conversions are needed: the zone is the difference between local and UTC hours of the
    // same instant.
    if (!localtime_r(&t, &local) || !gmtime_r(&t, &utc)) return false;
    m_year = local.tm_year + 1900;
    m_month = local.tm_mon + 1;
    m_day = local.tm_mday;
    m_hour = local.tm_hour;
    m_minute = local.tm_min;
    m_second = local.tm_sec;
    m_weekday = local.tm_wday;
    int h = local.tm_hour;
    // When local and UTC fall on different days, the local hour is shifted by 24. d == 1, or a
    // large negative d at the year boundary (for example 0 - 364), means local is a day ahead. For
    // example, local 01:00 against UTC 23:00 the day before gives 25 - 23 = 2.
    if (local.tm_yday != utc.tm_yday) {
        int d = local.tm_yday - utc.tm_yday;
        h += (d == 1 || d < -300) ? 24 : -24;
    }
    m_zone = h - utc.tm_hour;
    return true;
}

bool UniDate::isValid() const {
    if (m_month < 1 || m_month > 12) return false;
    // Uses the actual month length, so 29 February passes only in leap years.
    if (m_day < 1 || m_day > daysInMonth(m_year, m_month)) return false;
    return m_hour >= 0 && m_hour <= 23 && m_minute >= 0 && m_minute <= 59 && m_second >= 0 && m_second <= 59 &&
           m_millisecond >= 0 && m_millisecond <= 999;
}

int UniDate::compare(const UniDate& o) const {
    // Compares the fields lexicographically, from most to least significant. Two dates in
    // different zones are therefore compared by their wall-clock fields.
    const int a[] = {m_year, m_month, m_day, m_hour, m_minute, m_second, m_millisecond};
    const int b[] = {o.m_year, o.m_month, o.m_day, o.m_hour, o.m_minute, o.m_second, o.m_millisecond};
    for (int i = 0; i < 7; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

// ---- reading ------------------------------------------------------------------

namespace {

// The number in `count` characters at pos; present is true when all of
// them exist.
int fieldAt(const char* text, size_t len, size_t pos, size_t count, bool* present) {
    // A position past the end means the field is absent. A field cut short still returns the
    // digits that exist, with present set to false.
    if (pos >= len) {
        *present = false;
        return 0;
    }
    size_t n = len - pos < count ? len - pos : count;
    *present = n == count;
    std::string part(text + pos, n);
    // atoi stops at the first non-digit, so a separator inside the slice ends the number.
    return std::atoi(part.c_str());
}

// Collapses "missing", "too short" and "out of range" into -1.
int checked(int v, bool ok, int lo, int hi) { return (ok && v >= lo && v <= hi) ? v : -1; }

}  // namespace

bool UniDate::parse(const char* text) {
    // Null reads as empty text. For the digit layouts, this leaves every field untouched.
    if (!text) text = "";
    switch (m_format) {
    case FORMAT_WORDS: parseWords(text); return true;
    case FORMAT_COMPACT: return parseFixed(text, true);
    case FORMAT_FIXED: return parseFixed(text, false);
    default: return false;
    }
}

bool UniDate::parseFixed(const char* text, bool compact) {
    size_t len = std::strlen(text);
    // Text shorter than a year leaves the date as it was but still reports success.
    if (len < 4) return true;
    // Positions of month, day, hour, minute, second, milliseconds.
    static const size_t kFixed[] = {5, 8, 11, 14, 17, 20};
    static const size_t kCompact[] = {4, 6, 8, 10, 12, 14};
    const size_t* at = compact ? kCompact : kFixed;
    bool ok;
    // The year is taken as read, with no range or presence check.
    m_year = fieldAt(text, len, 0, 4, &ok);
    int v = fieldAt(text, len, at[0], 2, &ok);
    // The month ignores the presence flag, so a single trailing digit can still set it.
    m_month = (v >= 1 && v <= 12) ? v : -1;
    v = fieldAt(text, len, at[1], 2, &ok);
    m_day = checked(v, ok, 1, 31);
    v = fieldAt(text, len, at[2], 2, &ok);
    // Hour 24 is accepted here, although isValid rejects it.
    m_hour = checked(v, ok, 0, 24);
    v = fieldAt(text, len, at[3], 2, &ok);
    m_minute = checked(v, ok, 0, 59);
    v = fieldAt(text, len, at[4], 2, &ok);
    m_second = checked(v, ok, 0, 59);
    v = fieldAt(text, len, at[5], 3, &ok);
    m_millisecond = checked(v, ok, 0, 999);
    if (!compact) {
        // In "2014-03-07 09:05:02,042 +01", the sign sits at 24 and the two zone digits at 25. A
        // value above 24 becomes 0. The "+0100" form written by toString(2) is read through its
        // first two digits.
        v = fieldAt(text, len, 25, 2, &ok);
        m_zone = ok ? (v > 24 ? 0 : v) : -1;
        if (len > 24 && text[24] == '-') m_zone = -m_zone;
    }
    return true;
}

void UniDate::parseWords(const char* text) {
    std::vector<std::string> words;
    std::string cur;
    for (const char* p = text;; ++p) {
        // Splits on single spaces, so runs of spaces yield no empty words.
        if (*p == ' ' || *p == '\0') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur.push_back(*p);
        }
    }
    size_t i = 0;
    auto next = [&]() -> std::string { return i < words.size() ? words[i++] : std::string(); };
    // A first word ending in a comma, such as "Fri,", is taken as the weekday. Without it, reading
    // starts at the day.
    if (!words.empty() && words[0].back() == ',') {
        m_weekday = weekdayFromName(words[0].substr(0, words[0].size() - 1).c_str());
        i = 1;
    }
    m_day = fieldOrUnset(next());
    m_month = monthFromName(next().c_str());
    const std::string year = next();
    if (!readNumber(year.c_str(), kFieldLimit, &m_year)) {
        m_year = -1;
    } else if (m_year < 100) {
        // A two-digit year is taken as 20xx, so "14" becomes 2014.
        m_year += 2000;
    }
    std::string time = next();
    int parts[3] = {0, 0, 0};
    size_t start = 0;
    // Splits the time word at colons into up to three parts. Parts that are absent stay 0; a part
    // that is too large becomes -1.
    for (int k = 0; k < 3; ++k) {
        size_t colon = time.find(':', start);
        size_t count = colon == std::string::npos ? std::string::npos : colon - start;
        parts[k] = fieldOrUnset(time.substr(start, count));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    m_hour = parts[0];
    m_minute = parts[1];
    m_second = parts[2];
    // A missing zone word reads as 0, which is UTC.
    m_zone = zoneFromText(next().c_str());
}

int UniDate::weekdayFromName(const char* name) {
    if (!name || !name[0]) return -1;
    int a = std::tolower(static_cast<unsigned char>(name[0]));
    int b = std::tolower(static_cast<unsigned char>(name[1]));
    switch (a) {
    case 'f': return 5;
    case 'm': return 1;
    case 'w': return 3;
    // Only the second letter separates the pairs that share a first letter: "th" is 4, otherwise
    // 't' is 2; "sa" is 6, otherwise 's' is 0.
    case 't': return b == 'h' ? 4 : 2;
    case 's': return b == 'a' ? 6 : 0;
    default: return -1;
    }
}

int UniDate::monthFromName(const char* name) {
    if (!name || !name[0]) return -1;
    int a = std::tolower(static_cast<unsigned char>(name[0]));
    int b = std::tolower(static_cast<unsigned char>(name[1]));
    // The third letter is read only when a second exists, so a one-letter name never reads past
    // its terminator.
    int c = b ? std::tolower(static_cast<unsigned char>(name[2])) : 0;
    switch (a) {
    case 'a': return b == 'u' ? 8 : 4;
    case 'd': return 12;
    case 'f': return 2;
    // "Jul" gives 7, "Jun" gives 6, and any 'j' without 'u' gives 1.
    case 'j': return b == 'u' ? (c == 'l' ? 7 : 6) : 1;
    // 'm' is May only when the third letter is 'y'; otherwise it is March.
    case 'm': return c == 'y' ? 5 : 3;
    case 'n': return 11;
    case 'o': return 10;
    case 's': return 9;
    default: return -1;
    }
}

int UniDate::zoneFromText(const char* text) {
    if (!text || !text[0]) return 0;
    std::string t(text);
    for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // A number too large for a zone reads as no zone at all, like a word.
    int v = 0;
    for (const ZoneEntry& z : kZones) {
        size_t n = std::strlen(z.prefix);
        // The text after a known abbreviation is an extra hour offset added to its base. For
        // example, "cet+1" gives 2, and "est" alone gives -5.
        if (t.compare(0, n, z.prefix) == 0) return readNumber(t.c_str() + n, kZoneLimit, &v) ? z.base + v : 0;
    }
    // An unknown word of two or more letters reads as 0, because readNumber finds no digits.
    if (t.size() >= 2 && std::isalpha(static_cast<unsigned char>(t[1]))) return readNumber(t.c_str(), kZoneLimit, &v) ? v : 0;
    // Numeric offsets: "+5", "-5", and the RFC 822 form "+hhmm" / "-hhmm".
    if (t[0] == '+' || t[0] == '-') {
        const char* digits = t.c_str() + 1;
        size_t nd = std::strspn(digits, "0123456789");
        if (!readNumber(digits, kZoneLimit, &v)) return 0;
        // Four digits mean hhmm, and the minutes are dropped. For example, "+0100" gives 1 and
        // "-0530" gives -5.
        if (nd == 4) v /= 100;
        return t[0] == '-' ? -v : v;
    }
    int military = 0;
    char c = t[0];
    // Single military letters: 'a' to 'i' are +1 to +9, 'k' to 'm' are +10 to +12, and 'n' to 'y'
    // are -1 to -12. 'j' and 'z' stay 0.
    if (c >= 'a' && c <= 'i') {
        military = c - 'a' + 1;
    } else if (c >= 'k' && c <= 'm') {
        military = c - 'k' + 10;
    } else if (c >= 'n' && c <= 'y') {
        military = -(c - 'n' + 1);
    }
    return readNumber(t.c_str() + 1, kZoneLimit, &v) ? military + v : 0;
}

// ---- writing ------------------------------------------------------------------

UniStr UniDate::toString(int style) const {
    std::string s;
    switch (style) {
    case 0:
    {
        char buf[96];
        const char* month = (m_month >= 1 && m_month <= 12) ? kMonthNames[m_month - 1] : "";
        // Written as "7 Mar 2014 09:05:02 GMT", with any non-zero zone appended after GMT
        // ("GMT+1", "GMT-5"). An invalid month prints as an empty name.
        std::snprintf(buf, sizeof buf, "%d %s %d %s:%s:%s GMT", m_day, month, m_year, two(m_hour).c_str(),
                      two(m_minute).c_str(), two(m_second).c_str());
        s = buf;
        if (m_zone != 0) {
            std::snprintf(buf, sizeof buf, m_zone > 0 ? "+%d" : "%d", m_zone);
            s += buf;
        }
        break;
    }
    case 1: {
        // The compact digit layout stops at the first unset field, so the output stays
        // left-aligned for parseFixed. An unset year gives an empty string.
        if (m_year < 0) break;
        s = yearText(m_year);
        const int fields[] = {m_month, m_day, m_hour, m_minute, m_second};
        bool stopped = false;
        for (int v : fields) {
            if (v < 0) {
                stopped = true;
                break;
            }
            s += two(v);
        }
        if (!stopped && m_millisecond >= 0) s += three(m_millisecond);
        break;
    }
    case 2:
    case 3:
        // Style 3 stops after the date. Unset fields print as the letter placeholders shown.
        s = m_year >= 0 ? yearText(m_year) : "YYYY";
        s += "-";
        s += m_month >= 0 ? two(m_month) : "MM";
        s += "-";
        s += m_day >= 0 ? two(m_day) : "DD";
        if (style == 3) break;
        s += " ";
        // Colons, so that parse kind 2 reads back what is written here.
        s += m_hour >= 0 ? two(m_hour) : "HH";
        s += ":";
        s += m_minute >= 0 ? two(m_minute) : "mm";
        s += ":";
        s += m_second >= 0 ? two(m_second) : "ss";
        s += ",";
        s += m_millisecond >= 0 ? three(m_millisecond) : "000";
        s += " ";
        s += m_zone < 0 ? "-" : "+";
        s += two(m_zone < 0 ? -m_zone : m_zone);
        // The zone is written as hours followed by "00", for example "+0100", so parseFixed reads
        // the hours back from its first two digits.
        s += "00";
        break;
    default: break;
    }
    return UniStr(std::string_view(s));
}

UniStr UniDate::format(const char* pattern) const {
    std::string s = pattern ? pattern : "";
    std::string year = std::to_string(m_year);
    replaceAll(s, "%%", "%");
    replaceAll(s, "%Y", year);
    // The last two digits of a four-digit year, so 2014 gives "14". A year of two or fewer digits
    // gives an empty string.
    replaceAll(s, "%y", year.size() > 2 ? year.substr(2) : std::string());
    replaceAll(s, "%m", two(m_month));
    replaceAll(s, "%d", two(m_day));
    replaceAll(s, "%H", two(m_hour));
    replaceAll(s, "%M", two(m_minute));
    replaceAll(s, "%S", two(m_second));
    replaceAll(s, "%q", three(m_millisecond));
    return UniStr(std::string_view(s));
}

// ---- arithmetic ---------------------------------------------------------------

UniTimeSpan UniDate::diff(const UniDate& other) const {
    // Swapping ensures this is never earlier, so only the millisecond and second borrows below can
    // go negative.
    if (compare(other) < 0) return other.diff(*this).negate();
    if (!isValid() || !other.isValid()) return UniTimeSpan();
    int ms = m_millisecond - other.m_millisecond;
    int borrowSecond = 0;
    if (ms < 0) {
        borrowSecond = 1;
        ms += 1000;
    }
    // Example: 10:00:00.100 minus 23:59:59.900 on the day before gives ms 200 with a borrowed
    // second, then s -50400 + 86400 = 36000 with a borrowed day. Days become -1 + 1 = 0, so the
    // result is 10 h 0.2 s.
    int s = (m_hour - other.m_hour) * 3600 + (m_minute - other.m_minute) * 60 + (m_second - other.m_second) -
            borrowSecond;
    int borrowDay = 0;
    if (s < 0) {
        borrowDay = 1;
        s += 86400;
    }
    int64_t days = -borrowDay + (daysBeforeYear(m_year) - daysBeforeYear(other.m_year)) + getDayOfYear() -
                   other.getDayOfYear();
    // Only the upper bound is clamped; the swap above keeps the count from being negative.
    if (days > INT32_MAX) days = INT32_MAX;
    // UniTimeSpan takes its third argument in microseconds, hence ms × 1000.
    return UniTimeSpan(static_cast<int32_t>(days), static_cast<uint32_t>(s), static_cast<uint32_t>(ms) * 1000u);
}

bool UniDate::add(const UniTimeSpan& span) {
    if (!isValid()) return false;
    // Carries run from milliseconds upward through 64-bit sums, so a large span does not overflow
    // before the day walk.
    int64_t ms = m_millisecond + span.getMicros() / 1000;
    int64_t sec = static_cast<int64_t>(m_second) + span.getSeconds() + ms / 1000;
    m_millisecond = static_cast<int32_t>(ms % 1000);
    int64_t min = m_minute + sec / 60;
    m_second = static_cast<int32_t>(sec % 60);
    int64_t hour = m_hour + min / 60;
    m_minute = static_cast<int32_t>(min % 60);
    int64_t days = span.getDays() + hour / 24;
    m_hour = static_cast<int32_t>(hour % 24);
    if (days > 0) {
        for (;;) {
            // Moves forward month by month. For example, 30 January + 3 days: left 1, days 3 - 2 =
            // 1, now 1 February; left 27, so the day becomes 2, giving 2 February.
            int64_t left = daysInMonth(m_year, m_month) - m_day;
            if (days <= left) break;
            days -= left + 1;
            m_day = 1;
            if (++m_month > 12) {
                m_month = 1;
                ++m_year;
            }
        }
        m_day += static_cast<int32_t>(days);
    }
    return true;
}
