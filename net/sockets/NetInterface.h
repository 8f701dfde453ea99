/*
 * Holds one interface's kind, preference and active value, all fixed at construction; isActive
 * returns the stored int32_t unchanged, not a bool.
 */
#pragma once

#include <cstdint>

// One network interface as the platform reports it.
class NetInterface {
public:
    NetInterface(int32_t kind, int32_t preference, int32_t active) noexcept
        : m_kind(kind), m_preference(preference), m_active(active) {}
    virtual ~NetInterface() = default;

    int32_t getKind() const noexcept { return m_kind; }
    int32_t getPreference() const noexcept { return m_preference; }
    int32_t isActive() const noexcept { return m_active; }

private:
    int32_t m_kind;
    int32_t m_preference;
    int32_t m_active;
};
