#pragma once

#include "base/strings/UniStr.h"
#include "base/strings/UniStrBuf.h"

// A message body: content type and content text, with access to the parts
// of a multipart body. Owned by value by its message.
class UniBody {
public:
    UniBody();
    explicit UniBody(const UniStrAbstract& contentType);
    UniBody(const UniStrAbstract& contentType, const UniStrAbstract& content);
    UniBody(const char* contentType, const UniStrAbstract& content);
    UniBody(const UniBody& other);
    UniBody& operator=(const UniBody& other);
    virtual ~UniBody();

    // False (nothing changed) for a type with control characters: it is
    // printed into a header line.
    bool setContentType(const char* contentType);
    bool setContentType(const UniStrAbstract& contentType);
    void setContent(const UniStrAbstract& text);

    UniStr getContent() const;
    // The content length in bytes, in decimal.
    UniStr getContentLengthText() const;
    bool isMultipart() const;
    // "--" followed by the boundary parameter of the content type; empty
    // when there is none.
    UniStr getBoundary() const;
    // Part index (from 0) of a multipart body as a new body the caller
    // deletes; null when there is no such part.
    UniBody* getPart(int index) const;

    // Read directly by the message classes.
    UniStrBuf content{128};
    UniStr contentType;
};
