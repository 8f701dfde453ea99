#pragma once

#include <cstdint>

// Key interface of the engine's hash tables. The kind tag lets equals() reject
// keys of another type without RTTI.
class Hashable {
public:
    static constexpr int32_t KIND_INT = 3;     // HashableCREFTYPE
    static constexpr int32_t KIND_STRING = 5;  // UniStrAbstract

    virtual ~Hashable() = default;

    // Bucket index in 0 .. bucketCount - 1.
    virtual int hashCode(int bucketCount) const = 0;
    virtual bool equals(const Hashable* other) const = 0;
    // New object owned by the caller.
    virtual Hashable* clone() const = 0;

    int32_t getKind() const noexcept { return m_kind; }

protected:
    explicit Hashable(int32_t kind) noexcept : m_kind(kind) {}
    Hashable(const Hashable&) noexcept = default;
    Hashable& operator=(const Hashable&) noexcept = default;

private:
    int32_t m_kind;
};
