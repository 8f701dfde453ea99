/*
 * Declares the x-ssrc-range attribute as a pair of unsigned 32-bit SSRC bounds, first and last,
 * both 0 until parsed or set, with the text, clone and copy overrides of SDPFieldA.
 */
#pragma once

#include <cstdint>

#include "sdp/SDPFieldA.h"

// a=x-ssrc-range:<first>-<last>. Read in the written form and with blanks
// around the separator ("1000 - 2000").
class SDPFieldA_ssrc_range : public SDPFieldA {
public:
    explicit SDPFieldA_ssrc_range(int mediaIndex = 0);
    ~SDPFieldA_ssrc_range() override;

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& text) override;
    void copyTo(SDPField* other) const override;

    virtual uint32_t getFirst() const;
    virtual uint32_t getLast() const;
    virtual void setFirst(uint32_t ssrc);
    virtual void setLast(uint32_t ssrc);

private:
    uint32_t m_first = 0;
    uint32_t m_last = 0;
};
