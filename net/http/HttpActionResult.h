#pragma once

#include "base/containers/UniHashtable.h"
#include "base/strings/UniStr.h"
#include "net/uri/Url.h"

// The answer of an HTTP command: key=value pairs with "res" = "OK" or "ERR"
// first in the text form. Written by the engine's HTTP server, read back by
// the HTTP client. A result is an error unless "res" is exactly "OK".
class HttpActionResult {
public:
    // The default result's dictionary is not synchronised; every other one is.
    HttpActionResult();
    explicit HttpActionResult(const Url& url);
    HttpActionResult(const HttpActionResult& other);
    HttpActionResult& operator=(const HttpActionResult& other);
    virtual ~HttpActionResult();

    virtual bool isError() const;
    virtual Url getUrl() const;
    virtual bool hasKey(const UniStrAbstract& key) const;
    virtual bool hasKey(const char* key) const;
    // Replaces any previous value of the key. True.
    virtual bool setValue(const char* key, const char* text);
    virtual bool setValue(const UniStrAbstract& key, const UniStrAbstract& text);
    // "res" = "OK" or "ERR".
    virtual void setResult(bool ok);
    // In raw mode the text form is the raw text alone.
    virtual void setRawMode(bool on);
    virtual void setRawText(const UniStrAbstract& text);
    // A complete header line with its own "\r\n", written by the HTTP server
    // in place of its default content type. Anything else (no line end, or
    // more than one line) is refused: false and nothing stored.
    virtual bool setContentHeader(const UniStrAbstract& line);
    virtual UniStr getContentHeader() const;
    virtual bool hasContentHeader() const;
    // "res=..." first, then every other key in dictionary order, each pair
    // followed by "\r\n" (two blanks when compact). Control characters in
    // keys and values are written "%hh" so that no pair can split a line.
    virtual UniStr toString(bool compact = false) const;
    virtual void assign(const HttpActionResult& other);

    // Empty when absent.
    UniStr getValue(const char* key) const;
    UniStr getValue(const UniStrAbstract& key) const { return getValue(key.c_str()); }
    // Copies at most size-1 bytes and a NUL into buffer (when given);
    // returns the value's length + 1, or 0 when the key is absent.
    int getValue(const char* key, char* buffer, int size) const;
    // A new snapshot of the keys (one reference for the caller).
    UniHashtable::Keys* getKeys() const;
    // "res" = "ERR", "errorNumber" and "errorDescription".
    void setError(int number, const char* text);

private:
    void clearValues();

    // Lookups change nothing visible; the table itself is not const-aware.
    mutable UniHashtable m_values;  // UniStr key -> owned UniStr*
    Url m_url;
    UniStr m_rawText;
    bool m_rawMode = false;
    UniStr m_contentHeader;
    bool m_hasContentHeader = false;
};
