#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings/UniStr.h"

// A SIP, SIPS or H.323 URI split into scheme, user, password, host, port,
// ";" parameters and "?" headers. User and password are kept escaped with
// the RFC 3261 sets; parameters and headers are kept as written. Control
// characters never stay in a stored part: they are kept percent-escaped, so
// a printed URI can always go on a protocol line.
//
// A SIP message may also carry an absolute URI of any other scheme
// ("isbn:2983792873", "http://www.example.com"): fromMessage keeps it as
// its scheme and the rest, opaque, so that it prints back as it was read.
//
// A plain value: copied, never shared, no locking.
class URI {
public:
    URI() = default;
    // Parses text; a text without "sip:", "sips:" or "h323:" in front gets
    // defaultScheme (a leading "callto:" is dropped first). Never fails.
    URI(const UniStrAbstract& text, const char* defaultScheme);
    URI(const char* text, const char* defaultScheme);
    // A URI as a SIP message writes it (Request-URI, or the URI of a To,
    // From, Contact ... field): "sip", "sips" and "h323" URIs, and a text
    // without a scheme, as the constructor reads them with "sip"; an
    // absolute URI of another scheme stays opaque (isOpaque). A text that
    // is neither gives an empty URI.
    static URI fromMessage(std::string_view text);
    URI(const URI&) = default;
    URI(URI&&) noexcept = default;
    URI& operator=(const URI&) = default;
    URI& operator=(URI&&) noexcept = default;
    ~URI() = default;

    bool hasScheme() const { return !m_scheme.empty(); }
    // An absolute URI of a scheme other than sip, sips and h323, kept as
    // text: it has no user, host, port, parameters or headers and is not
    // valid. Setting any of those parts makes it a structured URI again.
    bool isOpaque() const { return !m_opaque.empty(); }
    // Scheme and host ignoring letter case, user, password and port text
    // exactly (an opaque URI's text exactly); parameters and headers are
    // not compared.
    bool equals(const URI& other) const;
    // With unescape, user and password are printed unescaped (escaped
    // control characters stay escaped).
    UniStr toString(bool unescape = false) const;

    UniStr getScheme() const { return UniStr(std::string_view(m_scheme)); }
    UniStr getUser() const { return UniStr(std::string_view(m_user)); }
    UniStr getPassword() const { return UniStr(std::string_view(m_password)); }
    UniStr getHost() const { return UniStr(std::string_view(m_host)); }
    // A dotted IPv4 host, host order; 0 for a name (never looked up) or none.
    uint32_t getHostIP() const;
    // A known scheme (sip, sips, h323) and a host.
    bool isValid() const;
    // As toString, without the parameters and headers.
    UniStr toStringWithoutParameters() const;
    bool hasPort() const { return !m_port.empty(); }
    // The port, or the scheme's default when there is none (or it reads 0).
    int getPort() const;
    // "sips", or the parameter transport=tls.
    bool isSecure() const;

    UniStr getParameters() const { return UniStr(std::string_view(m_parameters)); }
    // Empty when missing or without value.
    UniStr getParameter(const char* name) const;
    UniStr getParameter(const UniStrAbstract& name) const { return getParameter(name.c_str()); }
    UniStr getHeaders() const { return UniStr(std::string_view(m_headers)); }
    UniStr getHeader(const char* name) const;
    UniStr getHeader(const UniStrAbstract& name) const { return getHeader(name.c_str()); }

    void setScheme(const char* scheme);
    void setScheme(const UniStrAbstract& scheme) { setScheme(scheme.c_str()); }
    // Escaped with the user set; existing escapes stay.
    void setUser(const char* user);
    void setUser(const UniStrAbstract& user) { setUser(user.c_str()); }
    // Escaped with the password set.
    void setPassword(const char* password);
    void setPassword(const UniStrAbstract& password) { setPassword(password.c_str()); }
    void setHost(const char* host);
    void setHost(const UniStrAbstract& host) { setHost(host.c_str()); }
    // 0 removes the port.
    void setPort(int port);

    // The whole list, without the leading ";".
    void setParameters(const char* parameters);
    void setParameters(const UniStrAbstract& parameters) { setParameters(parameters.c_str()); }
    bool hasParameter(const char* name) const;
    bool hasParameter(const UniStrAbstract& name) const { return hasParameter(name.c_str()); }
    // Replaces a parameter of that name; an empty value adds the bare name.
    void addParameter(const char* name, const char* value);
    bool removeParameter(const char* name);
    bool removeParameter(const UniStrAbstract& name) { return removeParameter(name.c_str()); }
    void clearParameters() { m_parameters.clear(); }

    // The whole list, without the leading "?".
    void setHeaders(const char* headers);
    void setHeaders(const UniStrAbstract& headers) { setHeaders(headers.c_str()); }
    bool hasHeader(const char* name) const;
    bool hasHeader(const UniStrAbstract& name) const { return hasHeader(name.c_str()); }
    // Replaces a header of that name; always writes "name=value".
    void addHeader(const char* name, const char* value);
    bool removeHeader(const char* name);
    bool removeHeader(const UniStrAbstract& name) { return removeHeader(name.c_str()); }
    void clearHeaders() { m_headers.clear(); }

    // Every valid "%hh" escape becomes its byte; any other '%' is copied.
    static UniStr unescape(const UniStrAbstract& text);
    static UniStr unescape(const char* text);

    // The stored parts without copying, for callers on a hot path.
    const std::string& scheme() const noexcept { return m_scheme; }
    const std::string& user() const noexcept { return m_user; }
    const std::string& host() const noexcept { return m_host; }
    const std::string& port() const noexcept { return m_port; }
    const std::string& parameters() const noexcept { return m_parameters; }
    const std::string& headers() const noexcept { return m_headers; }
    // What follows the scheme's ':' of an opaque URI; empty otherwise.
    const std::string& opaque() const noexcept { return m_opaque; }

private:
    void parse(std::string_view text, const char* defaultScheme);

    std::string m_scheme;
    std::string m_user;
    std::string m_password;
    std::string m_host;
    std::string m_port;
    std::string m_parameters;
    std::string m_headers;
    std::string m_opaque;
};
