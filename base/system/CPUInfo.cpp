/*
 * Answers processor queries from build-time feature flags and the operating system's processor
 * count, through one instance created on first use. It also keeps a process-wide machine-model
 * override behind a mutex.
 */
#include "base/system/CPUInfo.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "base/platform/OsInfo.h"

CPUInfo* CPUInfo::getInstance() {
    static CPUInfo instance;
    return &instance;
}

// Fills the processor-count cache and the feature bits once, when the instance is first used.
CPUInfo::CPUInfo() : m_vendor("UnknownVendr"), m_brand("UnknownBrand") {
    getLogicalCPUCount();
    m_features = getFeatures();
}

CPUInfo::~CPUInfo() = default;

uint32_t CPUInfo::getFeatures() const {
    uint32_t f = 0;
#if defined(__ARM_NEON) || defined(__ARM_NEON__)
    f |= FEATURE_NEON;
#endif
    if (sizeof(void*) == 8) f |= FEATURE_64BIT;
    return f;
}

int CPUInfo::getLogicalCPUCount() {
    // A stored count of 0 means the system has not been asked yet; a system answer of 0 or below
    // is stored as 1.
    if (m_logicalCount > 0) return m_logicalCount;
    int n = OsInfo::processorCount();
    m_logicalCount = n > 0 ? n : 1;
    return m_logicalCount;
}

UniStr CPUInfo::toString() const {
    char buf[160];
    snprintf(buf, sizeof buf,
             "features = 0x%08x\n"
             "CPU supports NEON:        %c\n"
             "CPU supports 64bit ext:   %c",
             m_features, (m_features & FEATURE_NEON) ? 'y' : 'n',
             (m_features & FEATURE_64BIT) ? 'y' : 'n');
    return UniStr(buf);
}

namespace {
std::mutex g_modelMutex;
std::string g_model;  // the device profile's model; empty: the machine's own
}  // namespace

UniStr getMachineModel() {
    {
        std::lock_guard<std::mutex> lock(g_modelMutex);
        // The text is copied while the lock is held.
        if (!g_model.empty()) return UniStr(g_model.c_str());
    }
    // The system is queried on each call, and its answer is not cached.
    std::string m = OsInfo::machineModel();
    return UniStr(m.empty() ? "unknown" : m.c_str());
}

void setMachineModel(const UniStrAbstract& model) {
    std::lock_guard<std::mutex> lock(g_modelMutex);
    g_model.assign(model.c_str(), model.length());
}
