#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/strings/UniStr.h"

class HttpActionResult;

// An HTTP address split into scheme, host, port, path and query, kept
// together with its printed text "scheme://host:port/path?query" (the port
// always printed). Every setter rebuilds the printed text. Control
// characters, blanks included for path and query, are stored
// percent-escaped so that a part can always go on a request line.
//
// A plain value: copied, never shared, no locking.
class Url {
public:
    Url();
    Url(const char* text);
    Url(const UniStrAbstract& text);
    Url(const Url& other);
    Url& operator=(const Url& other);
    ~Url() = default;

    // Null gives "http".
    bool setScheme(const char* scheme);
    // Null or empty gives "127.0.0.1". False (the host unchanged) for a
    // host holding '/', '?' or ':', which would print as another URL.
    bool setHost(const char* host);
    bool setPort(int port);
    // Null gives empty; for http(s) a non-empty path always starts with "/".
    bool setPath(const char* path);
    // Null gives empty; for http(s) a non-empty query always starts with "?".
    bool setQuery(const char* query);
    // Appends "name=value" (form-encoded with encode); false for a null
    // name or value.
    bool addParameter(const char* name, const char* value, bool encode);
    bool addParameter(const UniStrAbstract& name, const UniStrAbstract& value, bool encode);
    // Appends a ready-made "name=value" text; an empty text changes nothing.
    bool appendQuery(const char* text);
    bool appendQuery(const UniStrAbstract& text) { return appendQuery(text.c_str()); }
    void clearQuery();

    // The first value of the name (case-sensitive), form-decoded; empty when
    // absent. Only a pair's first '=' separates name and value.
    UniStr getParameter(const char* name) const;
    // As getParameter, but "%00" decodes to a NUL byte instead of leaving
    // the value undecoded: for a value checked for control characters once
    // decoded.
    std::string getParameterBytes(const char* name) const;
    UniStr getParameter(const UniStrAbstract& name) const { return getParameter(name.c_str()); }
    bool hasParameter(const char* name) const;
    bool hasParameter(const UniStrAbstract& name) const { return hasParameter(name.c_str()); }

    const char* getScheme() const { return m_scheme.c_str(); }
    const char* getHost() const { return m_host.c_str(); }
    int getPort() const { return m_port; }
    const char* getPath() const { return m_path.c_str(); }
    const char* getQuery() const { return m_query.c_str(); }

    // Port 0..65535 and, for a scheme other than http(s), a path.
    bool isValid() const;
    UniStr toString() const { return UniStr(std::string_view(m_text)); }
    const std::string& text() const noexcept { return m_text; }

    bool assignFrom(const Url& other);
    // Clears every part, then parses text.
    bool reset(const char* text);
    // Splits text into the parts; null only rebuilds the printed text.
    bool parse(const char* text);

    // Form encoding: letters, digits and "*-._" stay, every other byte is
    // "%hh" (lower case).
    static UniStr encode(const UniStrAbstract& text);
    // Writes the encoding of text and a NUL; the destination needs
    // encodedLength(text) + 1 bytes.
    static void encodeInto(char* destination, const char* text);
    static int encodedLength(const char* text);
    // Form decoding: "+" is a blank, "%hh" a byte; a text with a cut or zero
    // escape comes back unchanged.
    static UniStr decode(const UniStrAbstract& text);
    static bool needsEscape(unsigned char byte);
    // A host text that prints and reads back as itself.
    static bool isAcceptableHost(std::string_view host);
    // name1 is required, the others may be null. On a missing one the result
    // gets error 200 "Missing mandatory parameter(s): a, b".
    static bool checkMandatoryParameters(const Url& url, HttpActionResult& result,
                                         const char* name1, const char* name2 = nullptr,
                                         const char* name3 = nullptr,
                                         const char* name4 = nullptr,
                                         const char* name5 = nullptr);

private:
    bool isHttpScheme() const { return m_scheme == "http" || m_scheme == "https"; }
    void rebuild();

    std::string m_scheme;
    std::string m_host;
    int m_port = 80;
    std::string m_path;
    std::string m_query;
    std::string m_text;
};

// Ordered list of alternative URLs; every entry is the list's own copy.
class UrlList {
public:
    UrlList() = default;
    UrlList(const UrlList& other);
    UrlList& operator=(const UrlList& other);
    ~UrlList() = default;

    bool add(const Url& url);
    bool add(const char* text);
    bool add(const UniStrAbstract& text) { return add(text.c_str()); }
    // One entry per line (empty lines too, no comments); the count added,
    // or -1 when the file cannot be opened.
    int readFile(const char* path);
    int readFile(const UniStrAbstract& path) { return readFile(path.c_str()); }
    bool addParameter(const char* name, const char* value, bool encode);
    bool addParameter(const UniStrAbstract& name, const UniStrAbstract& value, bool encode);
    bool appendQuery(const char* text);
    bool appendQuery(const UniStrAbstract& text) { return appendQuery(text.c_str()); }

    int size() const { return static_cast<int>(m_urls.size()); }
    // A copy; the empty Url when out of range.
    Url get(int index) const;
    // Every printed text followed by "\n".
    UniStr toString() const;
    UniStr join(const UniStrAbstract& separator) const { return join(separator.c_str()); }
    UniStr join(const char* separator) const;
    void copyFrom(const UrlList& other);

private:
    std::vector<Url> m_urls;
};
