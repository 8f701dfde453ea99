#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/core/ReferencedObject.h"
#include "base/threads/UniMutex.h"
#include "base/containers/UniVector.h"

class Measure;

// A set of measures written as one comma-separated line per period to a
// text file: a header "0, <title>, ..." and then lines of the ms since the
// first start followed by each measure's value.
class MeasureTarget : public ReferencedObject {
public:
    // Takes a reference on every Measure of the vector (the caller keeps
    // its own). The file is created 0600, its missing folders 0700; a
    // relative path lies in the engine's root folder. A file that cannot be
    // opened leaves the target silent.
    MeasureTarget(const UniVector& measures, const char* filePath, uint32_t periodMs);
    ~MeasureTarget() override;

    // The first start fixes the origin of the time column; a restart keeps it.
    void start();
    void stop();
    bool isEnabled() const;
    bool hasOutput() const;
    const std::string& getFilePath() const { return m_path; }

    // Gives the value to every measure of that name.
    void addSample(const char* name, double value);
    // Writes a line when enabled and more than a period has passed since the
    // last one; the first call after start writes at once.
    void writeLine();

private:
    mutable UniMutex m_mutex;
    UniVector m_measures;  // of Measure*, one reference each
    FILE* m_file = nullptr;
    std::string m_path;
    uint32_t m_lastLine = 0;
    bool m_wroteLine = false;
    uint32_t m_period;
    uint32_t m_startTime = 0;
    bool m_started = false;
    bool m_enabled = false;
};
