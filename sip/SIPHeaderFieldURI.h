#pragma once

#include <string>
#include <string_view>

#include "net/uri/URI.h"
#include "sip/SIPHeaderField.h"

// A header whose value is an optional display name and a URI (To, From,
// Contact, Refer-To ...). The display name is written in double quotes;
// control characters of a name we set never reach the wire, and quotes and
// backslashes are escaped. A well-formed quoted name as received is written
// back byte for byte until the name is changed: a response carries the
// request's To and From as they came, escaped control characters and NULs
// included (they are the peer's own quoted pairs, not text of ours).
class SIPHeaderField_uri : public SIPHeaderField {
public:
    SIPHeaderField_uri(int id, const UniStrAbstract& displayName = UniStr(), const URI& uri = URI());
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    UniStr getValue() const override;
    // True when the value holds a URI with a scheme and a host, or an
    // absolute URI of another scheme (kept opaque, URI::fromMessage).
    bool onValueSet(const UniStr& value) override;

    virtual UniStr getDisplayName() const { return m_displayName; }
    virtual URI getURI() const { return m_uri; }
    virtual void setDisplayName(const UniStrAbstract& name) {
        m_displayName = name;
        m_hasQuotedName = false;
    }
    virtual void setURI(const URI& uri) { m_uri = uri; }
    const URI& uri() const noexcept { return m_uri; }

    // A received value: an optional quoted display name (with backslash
    // escapes), then value and parameters. False when the quote is not
    // closed or the rest is not a valid value.
    bool parseRaw(std::string_view raw);

protected:
    UniStr m_displayName;
    URI m_uri;
    // The text between the quotes as received, escapes kept; set only for a
    // well-formed quoted string.
    std::string m_quotedName;
    bool m_hasQuotedName = false;
};

// Contact: q (-1 none) and expires (-1 none) kept in step with their
// parameters. "Contact: *" is a URI of scheme "*" printed bare.
class SIPHeaderField_Contact : public SIPHeaderField_uri {
public:
    SIPHeaderField_Contact(const UniStrAbstract& displayName = UniStr(), const URI& uri = URI());
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    bool onParamSet(const UniStr& name, const UniStr& value) override;
    bool onValueSet(const UniStr& value) override;

    // -1 removes the parameter; outside 0..1 is refused. Printed "%f".
    virtual bool setQ(float q);
    // -1 removes the parameter; below -1 is refused.
    virtual bool setExpires(int expires);
    virtual float getQ() const { return m_q; }
    virtual int getExpires() const { return m_expires; }

private:
    float m_q = -1;
    int32_t m_expires = -1;
};

// To (isTo) or From, with its tag.
class SIPHeaderField_ToFrom : public SIPHeaderField_uri {
public:
    explicit SIPHeaderField_ToFrom(bool isTo, const UniStrAbstract& displayName = UniStr(), const URI& uri = URI());
    UniHeaderField* clone() const override;
    void copyTo(UniHeaderField* other) const override;
    bool onParamSet(const UniStr& name, const UniStr& value) override;

    // Sets the "tag" parameter too (an empty tag removes it).
    virtual void setTag(const UniStrAbstract& tag);
    virtual UniStr getTag() const { return m_tag; }
    // "QZ" + ten random hex digits.
    virtual void generateTag();

private:
    UniStr m_tag;
};
