#pragma once

#include <map>
#include <string>

class XMLParser;

// What an event-driven parse reports, in document order, on the thread
// that called parse().
class XMLParserDelegate {
public:
    virtual ~XMLParserDelegate() = default;
    virtual void didStartElement(XMLParser& /*parser*/, const std::string& /*name*/,
                                 const std::map<std::string, std::string>& /*attributes*/) {}
    virtual void didEndElement(XMLParser& /*parser*/, const std::string& /*name*/) {}
    virtual void foundCharacters(XMLParser& /*parser*/, const std::string& /*text*/) {}
    virtual void parserDidEndDocument(XMLParser& /*parser*/) {}
    // code is the parser's error number; nothing more is reported after it.
    virtual void parseErrorOccurred(XMLParser& /*parser*/, int /*code*/, const std::string& /*text*/) {}
};

// The event-driven XML parse of a document held in memory. parse() returns
// only after the end of the document or an error has been reported, so a
// caller never waits for an outcome after it. Documents that declare
// entities are refused: nothing here needs them and they are the way to
// blow a small file up in memory.
class XMLParser {
public:
    XMLParser(const void* data, size_t size) : m_data(static_cast<const char*>(data), size) {}
    explicit XMLParser(std::string data) : m_data(std::move(data)) {}

    // Not owned.
    void setDelegate(XMLParserDelegate* delegate) { m_delegate = delegate; }
    // True when the whole document was well formed.
    bool parse();
    // Stops the parse from inside a delegate call (reported as an error).
    void abortParsing() { m_abort = true; }

    int errorCode() const { return m_errorCode; }

private:
    struct Context;
    std::string m_data;
    XMLParserDelegate* m_delegate = nullptr;
    bool m_abort = false;
    int m_errorCode = 0;
};
