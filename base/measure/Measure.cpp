/*
 * Folds samples into one value according to the kind, under the measure's mutex. getValue reports
 * the period's result and then resets whatever its kind calls for.
 */
#include "base/measure/Measure.h"

Measure::Measure(const char* name, int kind) : m_name(name), m_columnTitle(name), m_kind(kind) {}

Measure::~Measure() = default;

void Measure::addSample(double value) {
    UniMutexLock lock(m_mutex);
    // Each sample is counted whatever the kind; the first sample of a period always sets MAXIMUM
    // and MINIMUM.
    ++m_count;
    switch (m_kind) {
        case LAST_VALUE: m_value = value; break;
        case SUM:
        case AVERAGE: m_value += value; break;
        case MAXIMUM:
            if (m_count == 1 || value > m_value) m_value = value;
            break;
        case MINIMUM:
            if (m_count == 1 || value < m_value) m_value = value;
            break;
        case OCCURRED: m_value = 1.0; break;
        default: break;
    }
}

double Measure::getValue() {
    UniMutexLock lock(m_mutex);
    double result = 0;
    switch (m_kind) {
        case LAST_VALUE:
            // Only the count is reset here, so the last value survives reads.
            m_count = 0;
            return m_value;
        case SUM:
        case MAXIMUM:
        case MINIMUM:
        case OCCURRED: result = m_value; break;
        case SAMPLE_COUNT: result = static_cast<double>(m_count); break;
        // Samples 2, 4 and 9 give 15 / 3 = 5; a period with no samples gives 0.
        case AVERAGE: result = m_count ? m_value / static_cast<double>(m_count) : 0; break;
        default:
            m_count = 0;
            return 0;
    }
    m_value = 0;
    m_count = 0;
    return result;
}
