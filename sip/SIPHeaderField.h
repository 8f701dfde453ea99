#pragma once

#include <cstdint>
#include <string_view>

#include "base/config/UniHeaderField.h"
#include "base/strings/UniStr.h"
#include "sip/SIPHeaderId.h"

// One SIP header value. The field's type is its header id (SIPHeaderId);
// subclasses keep structured data in step with the value text and the
// parameters through UniHeaderField's two hooks. A hook that answers false
// marks a value the field could not read: a received message holding such
// a field is not valid.
class SIPHeaderField : public UniHeaderField {
public:
    explicit SIPHeaderField(int id) : UniHeaderField(id) {}

    // form != 0 asks for the compact name where the header has one.
    UniStr getName(int form) const override;
    UniHeaderField* clone() const override;

    // SIP allows blanks around ";": bare parameter names of a received
    // value lose them.
    void trimParamNames();

    // The compact letter (when compact and there is one), the long name for
    // ids 1..96, else "?".
    static const char* nameOf(int id, bool compact);
    // Long name or compact letter in any case, compared untrimmed; 0 when
    // none matches.
    static int idOf(std::string_view name);
};

// A header the table does not know: keeps its name as received and its
// whole value, never split into parameters.
class SIPHeaderField_unknown : public SIPHeaderField {
public:
    explicit SIPHeaderField_unknown(const UniStrAbstract& name) : SIPHeaderField(SIP_HDR_UNKNOWN), m_name(name) {}
    UniStr getName(int form) const override;
    UniHeaderField* clone() const override;

private:
    UniStr m_name;
};

class SIPHeaderField_Call_ID : public SIPHeaderField {
public:
    // Generates a new value at once when asked.
    explicit SIPHeaderField_Call_ID(bool generateNow = false);
    UniHeaderField* clone() const override;

    // "QZ" + ten hex digits ["-" suffix] "@" + host (the local full host
    // name when none is given); at most kMaxLength characters. The suffix
    // keeps RFC 3261 "word" characters, others become '_'.
    virtual void generate(const char* suffix = nullptr, const char* host = nullptr);

    static constexpr int kMaxLength = 1023;
};

// One signed 32-bit number (Content-Length, Expires, Max-Forwards,
// Min-Expires). The value hook accepts decimal digits within the header's
// range (Max-Forwards up to 255, the others up to 2^31 - 1); anything else
// still leaves the leading number, saturated, and answers false.
class SIPHeaderField_integer : public SIPHeaderField {
public:
    SIPHeaderField_integer(int id, int number = 0);
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    bool onValueSet(const UniStr& value) override;

    // The new number.
    virtual int increment();
    virtual int decrement();
    virtual bool setNumber(int number);
    virtual int getNumber() const { return m_number; }

protected:
    int32_t m_number;
};

// "number method". An unknown method reads as 0 and keeps its received
// text, so that an answer echoes the CSeq exactly.
class SIPHeaderField_CSeq : public SIPHeaderField_integer {
public:
    SIPHeaderField_CSeq(int method = 0, bool random = false);
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    UniStr getValue() const override;
    // True with a number within 0..2^31-1 and a method piece.
    bool onValueSet(const UniStr& value) override;

    // 2^31 - 1 wraps to 0.
    int increment() override;
    // A negative number is refused.
    bool setNumber(int number) override;
    virtual int getMethod() const { return m_method; }
    virtual void setMethod(int method);
    // The method as it will be written.
    UniStr getMethodText() const;
    // A non-negative 31-bit number from four random bytes.
    virtual int randomize();

private:
    int32_t m_method = 0;
    UniStr m_methodText;  // the received name of an unknown method
};

// Event type ("presence", "package.template") and its "id" parameter.
class SIPHeaderField_Event : public SIPHeaderField {
public:
    explicit SIPHeaderField_Event(const char* event = "", const char* id = "");
    UniHeaderField* clone() const override;

    bool setValue(const UniStrAbstract& event) { return UniHeaderField::setValue(event); }
    bool setValue(const char* event) { return UniHeaderField::setValue(event); }
    // Empty removes the parameter.
    bool setId(const UniStrAbstract& id);
    bool setId(const char* id);
    UniStr getPackage() const;
    UniStr getTemplate() const;
    UniStr getId() const;
    // Same event text and id, exactly.
    virtual bool matches(const SIPHeaderField_Event* other) const;
};
