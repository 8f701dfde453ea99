#pragma once

#include "base/strings/UniStr.h"

// The text of an authentication header: a scheme, blanks, then RFC 7235
// auth-params (name=value separated by commas, values a token or a quoted
// string). Parameter names match whole and without regard to case.
class AuthChallenge {
public:
    // The text is trimmed of leading and trailing blanks.
    explicit AuthChallenge(const char* text);
    explicit AuthChallenge(const UniStr& text);
    virtual ~AuthChallenge();

    // The text before the first blank; the whole text when it has none.
    virtual UniStr getScheme() const;
    // The text after the blanks that follow the scheme; empty without them.
    virtual UniStr getParametersText() const;
    // The value of the first parameter of that name (quotes removed, escapes
    // resolved); empty when there is none.
    virtual UniStr getParameter(const char* name) const;
    virtual UniStr getParameter(const UniStr& name) const;
    virtual bool hasParameter(const char* name) const;
    virtual bool hasParameter(const UniStr& name) const;

    const UniStr& getText() const { return m_text; }

private:
    bool find(const UniStr& name, UniStr* value) const;

    UniStr m_text;
};
