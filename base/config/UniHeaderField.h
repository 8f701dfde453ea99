#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "base/core/ReferencedObject.h"
#include "base/strings/UniStr.h"

// One header line of a text protocol: a numeric type, a value and an
// ordered list of ";name=value" parameters. Subclasses give the type its
// meaning, supply the header name and parse values through the two hooks.
//
// Values and parameters are checked when set: CR, LF, NUL and the other
// control characters never reach a protocol line (a horizontal tab is
// allowed in values, where the grammar allows white space).
class UniHeaderField : public ReferencedObject {
public:
    explicit UniHeaderField(int type);
    ~UniHeaderField() override;

    // getName(form) ": " value and parameters, without a line end.
    virtual UniStr toString(int form) const;
    virtual int getType() const;
    // "?" here; subclasses choose a compact or long name by form.
    virtual UniStr getName(int form) const;
    // ";name" or ";name=value" for each parameter with a name.
    virtual UniStr getParamsString() const;
    virtual UniStr getValue() const;
    // New field with a reference for the caller, filled through copyTo.
    virtual UniHeaderField* clone() const;
    // Called after every change; a subclass parses the text here and
    // answers false when it is not valid for it.
    virtual bool onValueSet(const UniStr& value);
    virtual bool onParamSet(const UniStr& name, const UniStr& value);
    // Gives other this field's type, value and parameters (its own
    // parameters are dropped first).
    virtual void copyTo(UniHeaderField* other) const;

    UniStr getValueWithParams() const;

    // False, and nothing changed, for text with control characters.
    // Otherwise the hook's answer. A null text counts as empty.
    bool setValue(const char* value);
    bool setValue(const UniStrAbstract& value);
    bool setParam(const char* name, const char* value);
    bool setParam(const char* name, const UniStrAbstract& value);

    // Exact (case-sensitive) name; -1 when absent.
    int findParam(const char* name) const;
    int getParamCount() const noexcept { return static_cast<int>(m_params.size()); }
    // Copies; empty when the index is out of range.
    UniStr getParamName(int index) const;
    UniStr getParamValue(int index) const;
    // False when absent; otherwise removed, the hook told (empty value),
    // and true whatever the hook says.
    bool removeParam(const char* name);

    // Parses "value;p1=v1;p2": the value keeps ";" inside angle brackets
    // and quoted strings; parameters are split at ";" outside quoted
    // strings. Parameters not named in the text stay. Returns onValueSet's
    // answer, or false (nothing changed) for text with control characters
    // or a quoted string that never closes. A parameter without a name is
    // dropped.
    bool setValueAndParams(const char* raw);
    bool setValueAndParams(const UniStrAbstract& raw);

    // True when text holds no CR, LF, NUL or other control character
    // (a tab passes when allowTab).
    static bool isValidText(std::string_view text, bool allowTab);
    // Position of the first c at or after from that stands outside quoted
    // strings (with backslash escapes) and angle brackets; -1 when none.
    // For splitting comma-separated header values and similar lists.
    static int findUnprotected(std::string_view text, char c, int from = 0);

protected:
    int32_t m_type;
    UniStr m_value;
    std::vector<std::pair<UniStr, UniStr>> m_params;

private:
    bool storeParam(const UniStr& name, const UniStr& value);
};
