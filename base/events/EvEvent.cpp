/*
 * Reads a fired event's fields as int, unsigned 64-bit, bool, double, pointer or text, whatever
 * type each field was stored as. Every getter first calls typeOf, which takes the field's address
 * from the subclass through getFieldData and its type from the descriptor. It then switches on
 * that type, reads the value at that address and converts it, with helpers in the anonymous
 * namespace bounding the conversions from double and text. A missing descriptor, missing data or
 * unknown type yields zero, false, null or empty text.
 */
#include "base/events/EvEvent.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Numbers in texts keep their low 32 bits, as the C library's atoi/atol do
// on a 32-bit long; out-of-range text never invokes undefined behaviour.
uint32_t textLow32(const char* text)
{
    // strtoll saturates on overflow and gives 0 for non-numeric text; the cast then keeps the low
    // 32 bits, so "4294967297" gives 1 and "-1" gives 4294967295.
    return static_cast<uint32_t>(strtoll(text, nullptr, 10));
}

// Saturates instead of overflowing the cast: 3e9 gives INT32_MAX, NaN gives 0, and in-range values
// truncate toward zero, so -7.9 gives -7.
int32_t doubleToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (d <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(d);
}

uint32_t doubleToUnsigned32(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= 0.0 && d < 4294967296.0)
        return static_cast<uint32_t>(d);
    if (d < 0.0 && d > -9.2e18)
        return static_cast<uint32_t>(static_cast<int64_t>(d));
    return 0;
}

}  // namespace

EvEventDescriptor::~EvEventDescriptor() = default;

EvEvent::~EvEvent() = default;

int EvEvent::typeOf(int field, const void*& data)
{
    // Cleared first so that no caller reads a stale address on a 0 result; 0 matches no FieldType
    // case, so each switch falls to its default.
    data = nullptr;
    if (!m_descriptor)
        return 0;
    data = getFieldData(field);
    if (!data)
        return 0;
    return m_descriptor->getFieldType(field);
}

int32_t EvEvent::getInt(int field)
{
    const void* d;
    switch (typeOf(field, d)) {
    case EvEventDescriptor::TYPE_INT32:
        return *static_cast<const int32_t*>(d);
    case EvEventDescriptor::TYPE_UINT64:
        // Keeps the low 32 bits read as signed: 0x100000005 gives 5.
        return static_cast<int32_t>(static_cast<uint32_t>(*static_cast<const uint64_t*>(d)));
    case EvEventDescriptor::TYPE_BOOL:
        return (*static_cast<const unsigned char*>(d) != 0) ? 1 : 0;
    case EvEventDescriptor::TYPE_DOUBLE:
        return doubleToInt(*static_cast<const double*>(d));
    case EvEventDescriptor::TYPE_TEXT:
        return static_cast<int32_t>(textLow32(static_cast<const char*>(d)));
    default:
        return 0;
    }
}

uint64_t EvEvent::getLong(int field)
{
    const void* d;
    switch (typeOf(field, d)) {
    case EvEventDescriptor::TYPE_INT32:
        // Zero-extended through uint32_t, so -1 gives 4294967295 rather than 2^64-1.
        return static_cast<uint32_t>(*static_cast<const int32_t*>(d));
    case EvEventDescriptor::TYPE_UINT64:
        return *static_cast<const uint64_t*>(d);
    case EvEventDescriptor::TYPE_BOOL:
        return (*static_cast<const unsigned char*>(d) != 0) ? 1 : 0;
    case EvEventDescriptor::TYPE_DOUBLE:
        return doubleToUnsigned32(*static_cast<const double*>(d));
    case EvEventDescriptor::TYPE_TEXT:
        return textLow32(static_cast<const char*>(d));
    default:
        return 0;
    }
}

bool EvEvent::getBool(int field)
{
    const void* d;
    switch (typeOf(field, d)) {
    case EvEventDescriptor::TYPE_INT32:
        return *static_cast<const int32_t*>(d) != 0;
    case EvEventDescriptor::TYPE_UINT64:
        return *static_cast<const uint64_t*>(d) != 0;
    case EvEventDescriptor::TYPE_BOOL:
        return *static_cast<const unsigned char*>(d) != 0;
    case EvEventDescriptor::TYPE_DOUBLE:
        return *static_cast<const double*>(d) != 0.0;
    case EvEventDescriptor::TYPE_TEXT:
        return textLow32(static_cast<const char*>(d)) != 0;
    default:
        return false;
    }
}

double EvEvent::getDouble(int field)
{
    const void* d;
    switch (typeOf(field, d)) {
    case EvEventDescriptor::TYPE_INT32:
        return *static_cast<const int32_t*>(d);
    case EvEventDescriptor::TYPE_UINT64:
        return static_cast<double>(*static_cast<const uint64_t*>(d));
    case EvEventDescriptor::TYPE_BOOL:
        return (*static_cast<const unsigned char*>(d) != 0) ? 1.0 : 0.0;
    case EvEventDescriptor::TYPE_DOUBLE:
        return *static_cast<const double*>(d);
    case EvEventDescriptor::TYPE_TEXT:
        return strtod(static_cast<const char*>(d), nullptr);
    default:
        return 0.0;
    }
}

void* EvEvent::getPointer(int field)
{
    const void* d;
    if (typeOf(field, d) != EvEventDescriptor::TYPE_POINTER)
        return nullptr;
    // The field stores a void*; that pointer is returned, not the field's address.
    return *static_cast<void* const*>(d);
}

void EvEvent::getText(int field, char* buffer, int size)
{
    // A null buffer or a size below 1 is left untouched; otherwise the buffer always ends up
    // terminated, empty for size 1 or for a field without data.
    if (!buffer || size < 1)
        return;
    buffer[0] = '\0';
    if (size == 1)
        return;
    const void* d;
    const size_t n = static_cast<size_t>(size);
    switch (typeOf(field, d)) {
    case EvEventDescriptor::TYPE_INT32:
        snprintf(buffer, n, "%d", *static_cast<const int32_t*>(d));
        break;
    case EvEventDescriptor::TYPE_UINT64:
        snprintf(buffer, n, "%llu", static_cast<unsigned long long>(*static_cast<const uint64_t*>(d)));
        break;
    case EvEventDescriptor::TYPE_DOUBLE:
        snprintf(buffer, n, "%f", *static_cast<const double*>(d));
        break;
    case EvEventDescriptor::TYPE_BOOL:
        snprintf(buffer, n, "%s", (*static_cast<const unsigned char*>(d) != 0) ? "1" : "0");
        break;
    case EvEventDescriptor::TYPE_TEXT:
        // strncpy leaves no NUL when the text fills n-1 bytes, so the last byte is set explicitly;
        // longer text is cut.
        strncpy(buffer, static_cast<const char*>(d), n - 1);
        buffer[n - 1] = '\0';
        break;
    default:
        break;
    }
}
