#pragma once

#include <optional>
#include <string>
#include <string_view>

// Fixed-format dates: the pattern's fields "yyyy", "MM", "dd", "HH",
// "mm", "ss" and "SSS" as that many digits, text in single quotes and any
// other character as itself. A text parses only when it matches the whole
// pattern and names a real date. Dates are seconds since 1970 (UTC).
class DateFormatter {
public:
    enum class Zone { UTC, LOCAL };

    DateFormatter(std::string pattern, Zone zone) : m_pattern(std::move(pattern)), m_zone(zone) {}

    std::optional<double> dateFromString(std::string_view text) const;
    std::string stringFromDate(double seconds) const;

private:
    std::string m_pattern;
    Zone m_zone;
};
