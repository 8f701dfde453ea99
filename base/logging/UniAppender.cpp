/*
 * Lays out log records by expanding a pattern of percent tokens and hands the finished line to
 * write. The pattern comes either from the constructor argument or from the configuration key
 * appender.<name>.Pattern, with kDefaultPattern as the fallback. layout replaces one kind of token
 * at a time in a fixed order, so text inserted by an earlier step is scanned by the later steps;
 * only the message, inserted last, is never rescanned.
 */
#include "base/logging/UniAppender.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/config/UniConfig.h"

namespace {

// Replaces every occurrence of token; inserted text is not rescanned for
// the same token.
void replaceAll(std::string& s, const char* token, const std::string& with) {
    const size_t tokenLen = std::strlen(token);
    size_t pos = 0;
    // Moving pos past the inserted text keeps a replacement that contains the token from looping
    // forever.
    while ((pos = s.find(token, pos, tokenLen)) != std::string::npos) {
        s.replace(pos, tokenLen, with);
        pos += with.size();
    }
}

bool contains(const std::string& s, const char* token) {
    return s.find(token) != std::string::npos;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

UniAppender::UniAppender(const char* pattern) : m_pattern(pattern ? pattern : kDefaultPattern) {}

UniAppender::UniAppender(const char* name, const UniConfig& config)
    : m_pattern(config.getString(configKey(name ? name : "", "Pattern").c_str(), kDefaultPattern)
                    .c_str()),
      m_name(name ? name : "") {}

// configKey("file", "Pattern") gives appender.file.Pattern, and a null attribute gives
// appender.file.
std::string UniAppender::configKey(const std::string& name, const char* attribute) {
    std::string k = "appender." + name;
    if (attribute) {
        k += '.';
        k += attribute;
    }
    return k;
}

std::string UniAppender::configValue(const UniConfig& config, const std::string& key,
                                     const char* defaultValue) {
    // Unlike the pattern read in the constructor, values read here have surrounding spaces
    // trimmed.
    UniStr v = config.getString(key.c_str(), defaultValue).trim();
    return std::string(v.c_str(), static_cast<size_t>(v.length()));
}

UniAppender::~UniAppender() = default;

void UniAppender::format(const UniLogRecord* record, const char* message) {
    if (!record) return;
    const std::string line = layout(m_pattern, record, message);
    write(record, line.c_str());
}

std::string UniAppender::layout(const std::string& pattern, const UniLogRecord* record,
                                const char* message) {
    std::string s = pattern;
    char buf[64];

    // %20 and %n let a configured pattern hold a space and a newline.
    replaceAll(s, "%20", " ");
    replaceAll(s, "%n", "\n");
    replaceAll(s, "%t", record->thread);

    // The offset is in seconds: -19800 gives -0530, from 19800 / 3600 = 5 hours and 1800 / 60 = 30
    // minutes.
    if (contains(s, "%d{Z}")) {
        const int off = record->utcOffset;
        const int a = std::abs(off);
        std::snprintf(buf, sizeof buf, "%c%02d%02d", off >= 0 ? '+' : '-', a / 3600, (a % 3600) / 60);
        replaceAll(s, "%d{Z}", buf);
    }
    if (contains(s, "%d{ISO8601}")) {
        std::string text;
        // Without a time, only the milliseconds part, such as ,007, is inserted.
        if (record->time) {
            char date[48];
            const size_t n = std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", record->time);
            text.assign(date, n);
        }
        std::snprintf(buf, sizeof buf, ",%03d", record->millis);
        text += buf;
        replaceAll(s, "%d{ISO8601}", text);
    }
    if (contains(s, "%d{RFC3164}")) {
        const struct tm* t = record->time;
        if (t) {
            // An out-of-range month falls back to Jan instead of indexing past kMonths; the day is
            // padded with a space, as in syslog dates.
            const int mon = t->tm_mon >= 0 && t->tm_mon < 12 ? t->tm_mon : 0;
            std::snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[mon], t->tm_mday,
                          t->tm_hour, t->tm_min, t->tm_sec);
        } else {
            buf[0] = '\0';
        }
        replaceAll(s, "%d{RFC3164}", buf);
    }
    if (contains(s, "%d{MILLIS}")) {
        std::snprintf(buf, sizeof buf, "%3u", static_cast<unsigned>(record->millis));
        replaceAll(s, "%d{MILLIS}", buf);
    }
    if (contains(s, "%c")) {
        // The category is followed by a tab.
        replaceAll(s, "%c", std::string(record->category ? record->category : "") + "\t");
    }
    replaceAll(s, "%p", UniLogger::getLevelName(record->level));
    replaceAll(s, "%s", record->tag ? record->tag : "");
    // Last, so that '%' inside a message is never expanded.
    if (contains(s, "%m")) replaceAll(s, "%m", message ? message : "");
    return s;
}
