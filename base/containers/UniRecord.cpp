/*
 * Base record with an editable flag and typed-key subclasses (int, 64-bit, string) that copy and
 * compare their keys only against records or keys of the same type.
 */
#include "base/containers/UniRecord.h"

#include <cstring>

namespace {

template <class T>
int sign(T a, T b) {
    // Three-way compare to -1, 0 or 1: sign(3, 5) is -1.
    return a > b ? 1 : (a < b ? -1 : 0);
}

}  // namespace

UniStr UniRecord::getValue(const UniStrAbstract& field) const {
    // A negative column means the field is unknown, giving an empty string.
    int column = getFieldIndex(field);
    return column >= 0 ? getValueAt(column) : UniStr();
}

UniStr UniRecord::getFieldName(int) const { return UniStr(); }

bool UniRecord::acceptsField(const UniStrAbstract&) const { return true; }

void UniRecord::copyTo(UniRecord& other) const { other.m_editable = m_editable; }

int UniRecord::compareKeyOf(const UniRecord& other) const {
    // Records of different key types always compare as 1, without reading the other key.
    if (other.getKeyType() != getKeyType()) return 1;
    UniRecordKey key;
    other.getKey(key);
    return compareKey(key);
}

bool UniRecord::setValue(const UniStrAbstract& name, const UniStrAbstract& value) {
    // Refused without calling setValueImpl when the record is not editable.
    return m_editable && setValueImpl(name, value);
}

void UniRecordInt::copyTo(UniRecord& other) const {
    // A record of another key type is left unchanged, editable flag included.
    if (other.getKeyType() != getKeyType()) return;
    static_cast<UniRecordInt&>(other).m_key = m_key;
    UniRecord::copyTo(other);
}

int UniRecordInt::compareKey(const UniRecordKey& key) const {
    // A key of another type compares as 1.
    if (key.type != UniRecordKey::TYPE_INT) return 1;
    return sign<int64_t>(m_key, key.number);
}

void UniRecordINT64_T::copyTo(UniRecord& other) const {
    if (other.getKeyType() != getKeyType()) return;
    static_cast<UniRecordINT64_T&>(other).m_key = m_key;
    UniRecord::copyTo(other);
}

int UniRecordINT64_T::compareKey(const UniRecordKey& key) const {
    if (key.type != UniRecordKey::TYPE_INT64) return 1;
    return sign<int64_t>(m_key, key.number);
}

void UniRecordStr::copyTo(UniRecord& other) const {
    if (other.getKeyType() != getKeyType()) return;
    static_cast<UniRecordStr&>(other).m_key = m_key;
    UniRecord::copyTo(other);
}

int UniRecordStr::compareKey(const UniRecordKey& key) const {
    if (key.type != UniRecordKey::TYPE_STR) return 1;
    // strcmp's result is normalized to -1, 0 or 1 like sign.
    int c = std::strcmp(m_key.c_str(), key.text.c_str());
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}
