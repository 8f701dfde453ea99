#pragma once

#include <cstdint>

#include "base/strings/UniStr.h"
#include "base/time/UniTimeSpan.h"

// Calendar date and time of day with explicit unset fields (-1), read from
// three text layouts and written in four styles or through a pattern.
class UniDate {
public:
    // Layout read by parse and written by toString ().
    enum Format : int32_t {
        // "Fri, 07 Mar 2014 09:05:02 GMT" (RFC 822 / RFC 1123 words)
        FORMAT_WORDS = 0,
        // "20140307090502042": digits at fixed positions
        FORMAT_COMPACT = 1,
        // "2014-03-07 09:05:02,042 +01"
        FORMAT_FIXED = 2,
    };

    // Every field 0 except the weekday (-1); with now, the current local time.
    explicit UniDate(bool now = false, int format = FORMAT_FIXED);
    // Stores the fields unchanged.
    UniDate(int year, int month, int day, int hour, int minute, int second, int millisecond, int weekday, int zone,
            int format);
    UniDate(const UniStrAbstract& text, int format);
    UniDate(const char* text, int format);
    UniDate(const UniDate& other) = default;
    UniDate& operator=(const UniDate& other) = default;
    virtual ~UniDate() = default;

    // 0-based day of the year; -1 for an invalid month.
    virtual int getDayOfYear() const;
    virtual int getWeekday() const { return m_weekday; }

    virtual void setYear(int v) { m_year = v; }
    virtual void setMonth(int v) { m_month = v; }
    virtual void setDay(int v) { m_day = v; }
    virtual void setHour(int v) { m_hour = v; }
    virtual void setMinute(int v) { m_minute = v; }
    virtual void setSecond(int v) { m_second = v; }
    virtual void setMillisecond(int v) { m_millisecond = v; }

    virtual int getYear() const { return m_year; }
    virtual int getMonth() const { return m_month; }
    virtual int getDay() const { return m_day; }
    virtual int getHour() const { return m_hour; }
    virtual int getMinute() const { return m_minute; }
    virtual int getSecond() const { return m_second; }
    virtual int getMillisecond() const { return m_millisecond; }
    // Offset from UTC in whole hours, positive east.
    virtual int getZone() const { return m_zone; }

    // Local time of now (milliseconds untouched) and the zone offset.
    virtual bool setNow();
    virtual bool isValid() const;
    // -1, 0 or 1 by year, month, day, hour, minute, second, millisecond.
    virtual int compare(const UniDate& other) const;
    // In the date's own format kind.
    virtual UniStr toString() const { return toString(m_format); }
    // Styles 0 to 3; empty for any other.
    virtual UniStr toString(int style) const;
    // %% %Y %y %m %d %H %M %S %q.
    virtual UniStr format(const char* pattern) const;

    int getFormat() const noexcept { return m_format; }
    void setFormat(int format) noexcept { m_format = format; }

    // Fields that cannot be read become -1. False only for an unknown format
    // kind.
    bool parse(const UniStrAbstract& text) { return parse(text.c_str()); }
    bool parse(const char* text);

    // this - other; zero when either date is invalid.
    UniTimeSpan diff(const UniDate& other) const;
    // False (unchanged) for an invalid date.
    bool add(const UniTimeSpan& span);

    static int weekdayFromName(const char* name);
    static int monthFromName(const char* name);
    static int zoneFromText(const char* text);

    static bool isLeapYear(int year) noexcept { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
    // 0 for an invalid month.
    static int daysInMonth(int year, int month) noexcept;

private:
    bool parseFixed(const char* text, bool compact);
    void parseWords(const char* text);

    int32_t m_format;
    int32_t m_year = 0;
    int32_t m_month = 0;
    int32_t m_day = 0;
    int32_t m_hour = 0;
    int32_t m_minute = 0;
    int32_t m_second = 0;
    int32_t m_millisecond = 0;
    int32_t m_weekday = -1;
    int32_t m_zone = 0;
};
