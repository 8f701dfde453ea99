/*
 * Converts H.261 and H.263 video parameters between fmtp text, capability objects and a format bit
 * mask. The state is a format text holding the payload type, a maximum bitrate, one picture
 * interval (MPI) per size from SQCIF to CIF16, one flag per option letter, and up to
 * kMaxCustomFormats custom picture formats. parseText, fillFromCapability and fillFromFormats fill
 * that state. applyToCapability pushes it into an H.263 or H.261 capability, and getParamsText
 * with writeTo produce fmtp text again. No fill step resets all letters, and parseText keeps the
 * sizes and bitrate it does not name, so values from earlier calls can remain.
 */
#include "sdp/SDPVideoFormatH26x.h"

#include <cctype>
#include <cmath>
#include <string>
#include <string_view>

#include "sdp/SDPField.h"
#include "sdp/SDPFieldA_fmtp.h"
#include "telephony/capabilities/Capability.h"
#include "telephony/capabilities/CapabilityVideo.h"
#include "telephony/capabilities/CapabilityVideoH261.h"

namespace {

// The order matches the m_mpi indices, SQCIF at 0 up to CIF16 at 4, which fillFromCapability and
// applyToCapability use as plain numbers.
constexpr const char* kSizeNames[SDPVideoFormatH26x::kSizeCount] = {"SQCIF", "QCIF", "CIF", "CIF4", "CIF16"};

// Tokens of text cut at any of seps, empty ones dropped.
template <class F>
void forEachToken(std::string_view text, std::string_view seps, F&& f) {
    // Unlike sdptext::forEachToken, each separator character ends a token, and the callback
    // returns nothing and cannot stop the walk: "a;;b" gives "a" and "b".
    size_t i = 0;
    while (i < text.size()) {
        const size_t end = text.find_first_of(seps, i);
        const size_t stop = end == std::string_view::npos ? text.size() : end;
        if (stop > i) f(text.substr(i, stop - i));
        if (end == std::string_view::npos) break;
        i = end + 1;
    }
}

int atoiOf(std::string_view text) {
    return static_cast<int>(SDPField::readNumber(text, INT32_MIN, INT32_MAX, 0));
}

bool equalsNoCase(std::string_view a, const char* b) {
    const std::string_view bv(b);
    if (a.size() != bv.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bv[i])))
            return false;
    return true;
}

// The interval of a custom format that gives none: the last clock decides.
int mpiFromClocks(const CapabilityVideoH263::CustomPictureFormat& f) {
    int mpi = 0;
    for (const CapabilityVideoH263::CustomPCF& clock : f.customPCFs) {
        if (clock.clockDivisor <= 0) continue;
        // Example: divisor 60 and code 1000 give rate 30 and x 0.999; r rounds to 1, which lies
        // within 0.1 of x, so 1 is kept. An r that is 0.1 or more away from x is raised by one.
        const double rate = 1800000.0 / (static_cast<double>(clock.clockDivisor) * clock.clockConversionCode);
        if (rate == 0) continue;
        const double x = 29.97002997 / rate;
        int r = static_cast<int>(std::floor(x + 0.5));
        if (std::fabs(r - x) >= 0.1) ++r;
        mpi = r;
    }
    return mpi == 0 ? 1 : mpi;
}

}  // namespace

SDPVideoFormatH26x::SDPVideoFormatH26x() = default;
SDPVideoFormatH26x::~SDPVideoFormatH26x() = default;

const char* SDPVideoFormatH26x::getPictureSizeName(int index) {
    return index >= 0 && index < kSizeCount ? kSizeNames[index] : "?";
}

bool SDPVideoFormatH26x::getOption(char letter) const {
    const int i = std::toupper(static_cast<unsigned char>(letter)) - 'A';
    return i >= 0 && i < kLetterCount && m_letters[i] != 0;
}

void SDPVideoFormatH26x::addCustom(int width, int height, int mpi) {
    // Formats beyond kMaxCustomFormats are dropped without notice; a custom size is stored with
    // equal minimum and maximum.
    if (static_cast<int>(m_custom.size()) >= kMaxCustomFormats) return;
    CapabilityVideoH263::CustomPictureFormat f;
    f.minWidth = f.maxWidth = width;
    f.minHeight = f.maxHeight = height;
    f.standardMPI = mpi;
    m_custom.push_back(f);
}

bool SDPVideoFormatH26x::parse(const SDPFieldA_fmtp* fmtp) {
    return fmtp && parseText(fmtp->getValue());
}

bool SDPVideoFormatH26x::parseText(const UniStrAbstract& text) {
    // Custom formats are cleared first, but the intervals, bitrate and letters keep their values
    // unless the text names them.
    m_custom.clear();
    const std::string_view all = text.view();
    const size_t blank = all.find(' ');
    // A text without a blank, such as "34", is only a format and leaves all parameters as they
    // were.
    if (blank == std::string_view::npos) {
        m_format = UniStr(std::string(all).c_str());
        return true;
    }
    m_format = UniStr(std::string(all.substr(0, blank)).c_str());
    bool noSize = true, valid = true;
    forEachToken(all.substr(blank + 1), "; ", [&](std::string_view token) {
        const size_t eq = token.find('=');
        const std::string_view name = token.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
        if (equalsNoCase(name, "MaxBR")) {
            m_maxBitrate = atoiOf(value);
        } else if (equalsNoCase(name, "bitrate")) {
            // "bitrate" is scaled down by 100, so bitrate=64000 gives 640, while MaxBR=640 is
            // stored as is.
            m_maxBitrate = atoiOf(value) / 100;
        } else if (equalsNoCase(name, "CUSTOM")) {
            int n = 0, width = 0, height = 0;
            // Only width and height are read from "CUSTOM=352,288,2"; the interval is always
            // stored as 1.
            forEachToken(value, ", ", [&](std::string_view part) {
                if (n == 0) width = atoiOf(part);
                if (n == 1) height = atoiOf(part);
                ++n;
            });
            if (width > 0 && height > 0) addCustom(width, height, 1);
        } else if (name.size() == 1) {
            const char c = name[0];
            // Returning from the callback skips only this token, and the walk goes on with the
            // next.
            if (!std::isalpha(static_cast<unsigned char>(c))) return;
            uint8_t& letter = m_letters[std::toupper(static_cast<unsigned char>(c)) - 'A'];
            // "F" and "F=1" to "F=9" set the flag, and "F=0" or any other single character clears
            // it. A longer value such as "F=10" makes the whole result false, while parsing
            // continues.
            if (value.empty())
                letter = 1;
            else if (value.size() == 1)
                letter = value[0] >= '1' && value[0] <= '9' ? 1 : 0;
            else
                valid = false;
        } else {
            // Unknown names fall through here and are ignored; "CIF=2" sets m_mpi[2] to 2.
            for (int i = 0; i < kSizeCount; ++i)
                if (equalsNoCase(name, kSizeNames[i])) {
                    m_mpi[i] = atoiOf(value);
                    noSize = false;
                }
        }
    });
    // A text that names no size, e.g. "34 F", gets interval 1 for SQCIF, QCIF and CIF.
    if (noSize) m_mpi[H26X_SQCIF] = m_mpi[H26X_QCIF] = m_mpi[H26X_CIF] = 1;
    return valid;
}

bool SDPVideoFormatH26x::fillFromCapability(const Capability* cap) {
    if (!cap) return false;
    m_format = UniStr(std::to_string(cap->getPayloadType()).c_str());
    m_maxBitrate = cap->getMaxBitrate();
    if (const auto* h263 = dynamic_cast<const CapabilityVideoH263*>(cap)) {
        m_mpi[0] = h263->getSqcifMPI();
        m_mpi[1] = h263->getQcifMPI();
        m_mpi[2] = h263->getCifMPI();
        m_mpi[3] = h263->getCif4MPI();
        m_mpi[4] = h263->getCif16MPI();
        m_custom.clear();
        for (int i = 0; i < h263->getCustomPictureFormatCount() && i < kMaxCustomFormats; ++i)
            m_custom.push_back(h263->getCustomPictureFormat(i));
    } else if (const auto* h261 = dynamic_cast<const CapabilityVideoH261*>(cap)) {
        // H.261 has only QCIF and CIF, so the other three intervals keep their earlier values.
        m_mpi[H26X_QCIF] = h261->getQcifMPI();
        m_mpi[H26X_CIF] = h261->getCifMPI();
    }
    const UniStr letters = cap->getAnnexes();
    for (int i = 0; i < letters.length(); ++i) {
        const int c = std::toupper(static_cast<unsigned char>(letters.c_str()[i])) - 'A';
        // Letters outside the known range are skipped; flags are only set here, never cleared.
        if (c >= 0 && c < kLetterCount) m_letters[c] = 1;
    }
    return true;
}

bool SDPVideoFormatH26x::fillFromFormats(int32_t capClass, int32_t formatMask, int mpi) {
    if (capClass != CAPCLASS_H263 && capClass != CAPCLASS_H261) return false;
    for (int32_t& m : m_mpi) m = 0;
    m_custom.clear();
    if (capClass == CAPCLASS_H261) {
        if (formatMask & VIDEOFORMAT_QCIF) m_mpi[H26X_QCIF] = mpi;
        if (formatMask & VIDEOFORMAT_CIF) m_mpi[H26X_CIF] = mpi;
        return true;
    }
    if (formatMask & VIDEOFORMAT_SQCIF) m_mpi[H26X_SQCIF] = mpi;
    if (formatMask & VIDEOFORMAT_QCIF) m_mpi[H26X_QCIF] = mpi;
    if (formatMask & VIDEOFORMAT_CIF) m_mpi[H26X_CIF] = mpi;
    if (formatMask & VIDEOFORMAT_CIF4) m_mpi[H26X_CIF4] = mpi;
    if (formatMask & VIDEOFORMAT_CIF16) m_mpi[H26X_CIF16] = mpi;
    // Every set bit of the mask, highest first, also adds a custom format sized by CapabilityVideo
    // for that bit, until kMaxCustomFormats is reached.
    for (int bit = 31; bit >= 0; --bit) {
        const int32_t format = static_cast<int32_t>(1u << bit);
        if (!(formatMask & format)) continue;
        addCustom(CapabilityVideo::getVideoFormatWidth(format), CapabilityVideo::getVideoFormatHeight(format), mpi);
    }
    return true;
}

void SDPVideoFormatH26x::applyToCapability(Capability* cap) const {
    if (!cap) return;
    UniStr letters;
    // Collects the set flags in alphabetical order; flags for D and F give "DF".
    for (int i = 0; i < kLetterCount; ++i)
        if (m_letters[i]) {
            const char c[2] = {static_cast<char>('A' + i), 0};
            letters = letters + c;
        }
    if (auto* h263 = dynamic_cast<CapabilityVideoH263*>(cap)) {
        h263->clearVideoFormats();
        h263->resetCustomPictureFormats();
        // A bitrate of -1 leaves the capability's bitrate untouched.
        if (m_maxBitrate != -1) h263->setMaxBitrateField(m_maxBitrate);
        h263->setSqcifMPI(m_mpi[0]);
        h263->setQcifMPI(m_mpi[1]);
        h263->setCifMPI(m_mpi[2]);
        h263->setCif4MPI(m_mpi[3]);
        h263->setCif16MPI(m_mpi[4]);
        for (const auto& f : m_custom) h263->addCustomPictureFormat(f);
        h263->setAnnexes(letters.c_str(), true);
    } else if (auto* h261 = dynamic_cast<CapabilityVideoH261*>(cap)) {
        if (m_maxBitrate != -1) h261->setMaxBitrateField(m_maxBitrate);
        h261->setQcifMPI(m_mpi[H26X_QCIF]);
        h261->setCifMPI(m_mpi[H26X_CIF]);
        h261->setAnnexes(letters.c_str(), true);
    }
    // A format text that does not read as a nonzero number, such as "abc", keeps the capability's
    // payload type; "34" sets 34.
    if (const int pt = atoiOf(m_format.view()); pt != 0) cap->setPayloadType(pt);
}

UniStr SDPVideoFormatH26x::getParamsText() const {
    std::string out;
    for (const auto& f : m_custom) {
        const int mpi = f.standardMPI != 0 ? f.standardMPI : mpiFromClocks(f);
        out += "CUSTOM=" + std::to_string(f.maxWidth) + "," + std::to_string(f.maxHeight) + "," +
               std::to_string(mpi) + ";";
    }
    // Custom formats come first, then sizes from CIF16 down to SQCIF, then letters, with the last
    // ';' dropped: CIF 1, QCIF 2 and flag F give "CIF=1;QCIF=2;F=1".
    for (int i = kSizeCount - 1; i >= 0; --i)
        if (m_mpi[i] != 0) out += std::string(kSizeNames[i]) + "=" + std::to_string(m_mpi[i]) + ";";
    for (int i = 0; i < kLetterCount; ++i)
        if (m_letters[i]) out += std::string(1, static_cast<char>('A' + i)) + "=1;";
    if (!out.empty()) out.pop_back();
    return UniStr(out.c_str());
}

void SDPVideoFormatH26x::writeTo(SDPFieldA_fmtp* fmtp) const {
    if (!fmtp) return;
    fmtp->setFormat(m_format);
    fmtp->setParams(getParamsText());
}
