/*
 * Converts between date texts and seconds since 1970 using one pattern. walk splits the pattern
 * into digit fields and literal characters and passes each to a callback, so parsing and
 * formatting read the pattern the same way. Parsing fills a std::tm and checks it against the
 * normalised time. Formatting fills the fields from gmtime_r or localtime_r.
 */
#include "app/platform/DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// One run of a repeated field letter; width is the run length, so "yyyy" gives width 4.
struct Field {
    char letter;
    int width;
};

// Walks the pattern, calling onField for each field and onLiteral for each
// literal character; false when a callback refuses.
template <class F, class L> bool walk(const std::string& pattern, F onField, L onLiteral) {
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        // Text between quotes is literal. A missing closing quote runs to the pattern's end, and
        // two adjacent quotes emit nothing.
        if (c == '\'') {
            size_t end = pattern.find('\'', i + 1);
            if (end == std::string::npos) end = pattern.size();
            for (size_t k = i + 1; k < end; ++k)
                if (!onLiteral(pattern[k])) return false;
            i = end + 1;
            continue;
        }
        if (c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S') {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            if (!onField(Field{c, static_cast<int>(j - i)})) return false;
            i = j;
            continue;
        }
        if (!onLiteral(c)) return false;
        ++i;
    }
    return true;
}

}  // namespace

std::optional<double> DateFormatter::dateFromString(std::string_view text) const {
    std::tm tm{};
    // A pattern without a day field parses as the first of the month.
    tm.tm_mday = 1;
    int millis = 0;
    size_t pos = 0;
    bool ok = walk(
        m_pattern,
        [&](Field f) {
            // Each field takes exactly width digits, so "2024-1-05" fails against "yyyy-MM-dd".
            if (pos + static_cast<size_t>(f.width) > text.size()) return false;
            int v = 0;
            for (int k = 0; k < f.width; ++k) {
                char c = text[pos++];
                if (c < '0' || c > '9') return false;
                v = v * 10 + (c - '0');
            }
            switch (f.letter) {
            case 'y': tm.tm_year = v - 1900; break;
            case 'M': tm.tm_mon = v - 1; break;
            case 'd': tm.tm_mday = v; break;
            case 'H': tm.tm_hour = v; break;
            case 'm': tm.tm_min = v; break;
            case 's': tm.tm_sec = v; break;
            // Scales any fraction width to milliseconds: "SS" read as 12 gives 120, and "SSSS"
            // read as 1234 gives 123.
            case 'S': millis = f.width == 3 ? v : static_cast<int>(v * std::pow(10, 3 - f.width)); break;
            }
            return true;
        },
        [&](char c) { return pos < text.size() && text[pos++] == c; });
    // Text left over after the pattern also fails the parse.
    if (!ok || pos != text.size()) return std::nullopt;
    const std::tm asked = tm;
    // Lets mktime decide whether daylight saving applies in local mode.
    tm.tm_isdst = -1;
    time_t t = m_zone == Zone::UTC ? timegm(&tm) : mktime(&tm);
    // -1 is also the valid time one second before 1970, so it counts as failure only outside year
    // 1969.
    if (t == static_cast<time_t>(-1) && asked.tm_year != 69) return std::nullopt;
    // Out-of-range fields (month 13, 31 February) do not name a date.
    if (tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday || tm.tm_sec != asked.tm_sec ||
        tm.tm_min != asked.tm_min)
        return std::nullopt;
    return static_cast<double>(t) + millis / 1000.0;
}

std::string DateFormatter::stringFromDate(double seconds) const {
    double whole = std::floor(seconds);
    time_t t = static_cast<time_t>(whole);
    // Rounding can reach a full second: 0.9996 gives 1000 ms, which carries into the next second.
    int millis = static_cast<int>(std::lround((seconds - whole) * 1000));
    if (millis == 1000) {
        ++t;
        millis = 0;
    }
    std::tm tm{};
    if (m_zone == Zone::UTC) gmtime_r(&t, &tm);
    else localtime_r(&t, &tm);
    std::string out;
    walk(
        m_pattern,
        [&](Field f) {
            int v = 0;
            switch (f.letter) {
            case 'y': v = tm.tm_year + 1900; break;
            case 'M': v = tm.tm_mon + 1; break;
            case 'd': v = tm.tm_mday; break;
            case 'H': v = tm.tm_hour; break;
            case 'm': v = tm.tm_min; break;
            case 's': v = tm.tm_sec; break;
            case 'S': v = millis; break;
            }
            char buf[16];
            // Width is a minimum: 7 in "MM" prints "07", but year 2024 in "yy" prints all four
            // digits.
            std::snprintf(buf, sizeof buf, "%0*d", f.width, v);
            out += buf;
            return true;
        },
        [&](char c) {
            out += c;
            return true;
        });
    return out;
}
