#pragma once

#include <cstdint>

#include "base/core/ReferencedObject.h"

class EvEventProducer;

// Describes one kind of event and its typed fields. One process-wide object
// per kind.
class EvEventDescriptor {
public:
    enum FieldType {
        TYPE_INT32 = 1,
        TYPE_UINT64 = 2,
        TYPE_BOOL = 4,
        TYPE_DOUBLE = 8,
        TYPE_POINTER = 16,
        TYPE_TEXT = 32,
    };

    virtual int32_t getId() const = 0;
    virtual const char* getName() const = 0;
    virtual int getFieldCount() const = 0;
    virtual const char* getFieldName(int index) const = 0;
    virtual const char* getFieldUnit(int index) const = 0;
    virtual int getFieldType(int index) const = 0;
    virtual ~EvEventDescriptor();
};

// One fired event. Subclasses hold the field values and answer
// getFieldData; the typed getters convert by the descriptor's field type,
// and a missing field gives 0 (false, null, empty text).
class EvEvent : public ReferencedObject {
public:
    EvEvent(EvEventProducer* producer, EvEventDescriptor* descriptor, uint32_t timestampMs = 0) noexcept
        : m_producer(producer), m_descriptor(descriptor), m_timestamp(timestampMs) {}
    ~EvEvent() override;

    EvEventProducer* getProducer() const noexcept { return m_producer; }
    EvEventDescriptor* getDescriptor() const noexcept { return m_descriptor; }
    uint32_t getTimestamp() const noexcept { return m_timestamp; }
    void setTimestamp(uint32_t ms) noexcept { m_timestamp = ms; }

    virtual int32_t getInt(int field);
    // 64-bit values whole; 32-bit ones (int32 zero-extended, double, text)
    // as unsigned 32-bit.
    virtual uint64_t getLong(int field);
    virtual bool getBool(int field);
    virtual double getDouble(int field);
    virtual void* getPointer(int field);
    // Writes the field as text into buffer (size bytes with the NUL): "%d",
    // "%lu", "%f", "1"/"0", or the text itself, cut to fit.
    virtual void getText(int field, char* buffer, int size);

    // Address of the field's value, or null: an int32_t, uint64_t, bool,
    // double or void* for those types; for TYPE_TEXT the characters
    // themselves (NUL-terminated).
    virtual const void* getFieldData(int field) = 0;

protected:
    EvEventProducer* m_producer;
    EvEventDescriptor* m_descriptor;
    uint32_t m_timestamp;

private:
    // The field's type when it has data, else 0.
    int typeOf(int field, const void*& data);
};
