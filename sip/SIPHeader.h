#pragma once

#include <string_view>

#include "base/config/UniHeader.h"
#include "sip/SIPHeaderField.h"

// The header block of one SIP message: fields in wire order, one reference
// held on each.
class SIPHeader : public UniHeader {
public:
    SIPHeader() = default;

    // Builds the field class of the id from a received value and appends
    // it; false for id 0 or a failed append. valid (when given) tells
    // whether the field could read the value.
    virtual bool createField(int id, std::string_view raw, bool* valid = nullptr);
    // The name exactly as given, the whole raw text as the value.
    virtual bool addUnknownField(const UniStrAbstract& name, std::string_view raw, bool* valid = nullptr);

    // Authorization family and Date: values with commas of their own that
    // are never split into parameters or list items.
    static bool isWholeValue(int id);
};
