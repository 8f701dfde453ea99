#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/strings/UniStr.h"

// One aggregated quantity of a measurement target: samples whose name
// equals the measure's name (case-sensitive) are folded into its value
// according to its kind; getValue reads and resets.
class Measure : public ReferencedObject {
public:
    enum Kind : int32_t {
        LAST_VALUE = 0,  // keeps the last sample across reads
        SUM = 1,
        MAXIMUM = 2,
        MINIMUM = 3,
        SAMPLE_COUNT = 4,
        AVERAGE = 5,
        OCCURRED = 6,  // 1 when any sample came since the last read
    };

    Measure(const char* name, int kind);
    ~Measure() override;

    void addSample(double value);
    // The value of the period, then the reset its kind calls for.
    double getValue();

    const UniStr& getName() const { return m_name; }
    // Written in the target file's header line; the name by default.
    const UniStr& getColumnTitle() const { return m_columnTitle; }
    int getKind() const { return m_kind; }

private:
    UniStr m_name;
    UniStr m_columnTitle;
    int32_t m_kind;
    double m_value = 0;
    uint64_t m_count = 0;
    UniMutex m_mutex;
};
