#pragma once

#include "sdp/SDPField.h"

// m=<media> <port>[/<count>] <protocol> <formats...>. The port text and the
// format list are kept as text; the numbers are read on demand.
class SDPFieldM : public SDPField {
public:
    explicit SDPFieldM(int mediaIndex = 0);
    ~SDPFieldM() override;

    // The blank before the formats is written even without formats.
    UniStr getValueText() const override;
    SDPField* clone() const override;
    // Never fails. A second token that is not a port ("digits" or
    // "digits/digits") gives the port text "0" and is taken as protocol.
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual UniStr getMedia() const;
    virtual UniStr getPortText() const;
    virtual UniStr getProtocol() const;
    // Blank-separated.
    virtual UniStr getFormats() const;
    virtual void setMedia(const UniStrAbstract& media);
    virtual void setMedia(const char* media);
    virtual void setPortText(const UniStrAbstract& port);
    virtual void setPortText(const char* port);
    // False (nothing changed) for a port above 65535 or a count below 1;
    // a count above 1 is written as "port/count".
    virtual bool setPort(int port, int count);
    virtual void setProtocol(const UniStrAbstract& protocol);
    virtual void setProtocol(const char* protocol);
    virtual void setFormats(const UniStrAbstract& formats);
    virtual void setFormats(const char* formats);
    // 0 when the port text is not a port.
    virtual int getPort() const;
    // 1 without "/count".
    virtual int getPortCount() const;
    virtual int getFormatCount() const;
    virtual UniStr getFirstFormat() const;
    // Empty beyond the list.
    virtual UniStr getFormat(int index) const;
    // Same length and equal ignoring case.
    virtual bool hasFormat(const char* format) const;
    virtual bool hasFormat(const UniStrAbstract& format) const;

    static constexpr int kMaxPort = 65535;

private:
    UniStr m_media;
    UniStr m_portText;
    UniStr m_protocol;
    UniStr m_formats;
};
