#pragma once

#include <cstddef>
#include <cstdint>

#include "base/strings/UniStr.h"

// Facts about the processors the engine runs on. One process-wide instance,
// created on first use.
class CPUInfo {
public:
    static constexpr uint32_t FEATURE_NEON = 0x1;
    static constexpr uint32_t FEATURE_64BIT = 0x10000;

    static CPUInfo* getInstance();

    CPUInfo();
    CPUInfo(const CPUInfo&) = delete;
    CPUInfo& operator=(const CPUInfo&) = delete;
    virtual ~CPUInfo();

    // Fixed answers kept for callers written for other processors.
    virtual bool isSupported() const { return true; }
    virtual bool hasFPU() const { return true; }
    virtual int getFamily() const { return 0; }
    virtual int getModel() const { return 0; }
    virtual int getStepping() const { return 0; }
    // Feature bits of the build target: FEATURE_64BIT on a 64-bit target,
    // FEATURE_NEON where the compiler targets NEON.
    virtual uint32_t getFeatures() const;
    virtual bool isHyperThreading() const { return false; }
    virtual int getPhysicalCPUCount() const { return 1; }

    // Logical processors; 1 when the system cannot tell. Cached.
    int getLogicalCPUCount();

    const UniStr& getVendor() const { return m_vendor; }
    const UniStr& getBrand() const { return m_brand; }

    // "features = 0x%08x\n", the NEON line and the 64-bit line.
    UniStr toString() const;

private:
    UniStr m_vendor;
    UniStr m_brand;
    int m_logicalCount = 0;
    uint32_t m_features = 0;
};

// Hardware model identifier of the machine ("x86_64", "aarch64", ...);
// "unknown" when the system does not tell.
UniStr getMachineModel();
// The model the device stands for, answered by getMachineModel in place of
// the machine's own; an empty text gives the machine's own back.
void setMachineModel(const UniStrAbstract& model);

// Rounds p up to the next multiple of alignment (a power of two).
inline void* alignUp(void* p, size_t alignment) {
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(p) + alignment - 1) &
                                   ~(static_cast<uintptr_t>(alignment) - 1));
}
inline const void* alignUp(const void* p, size_t alignment) {
    return alignUp(const_cast<void*>(p), alignment);
}
