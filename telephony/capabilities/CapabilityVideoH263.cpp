/*
 * Implements H.263 on top of the video base. Five standard MPIs and a list of custom picture
 * formats together define the supported formats, and a table of boolean options carries the
 * annexes. kOptions ties each option index to its JSON key, annex letter and skip bit, and
 * kStandard ties each MPI index to its format, skip bit and key. Every loop over options or MPIs
 * goes through those two tables, so their order must match the option indices and the m_mpi
 * layout. The level gates which options compare and intersect touch, and setLevel and setAnnexes
 * keep the level and the options consistent. Custom picture formats add any table format whose
 * size falls inside their width and height bounds.
 */
#include "telephony/capabilities/CapabilityVideoH263.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/json/JSON.h"
#include "telephony/capabilities/CapabilityRules.h"

namespace {

// Several options share one annex letter ('K', 'L' and 'P'), and options with letter 0 never
// appear in getAnnexes or respond to setAnnexes.
struct OptionInfo {
    const char* key;
    char letter;  // 0: no annex letter
    uint64_t skipBit;
};

constexpr uint64_t bit(int n) { return uint64_t{1} << n; }

// Entry i belongs to option index i. Each skipBit removes that option from compare and intersect.
constexpr OptionInfo kOptions[CapabilityVideoH263::OPTION_COUNT] = {
    {"f_unrestrictedVector", 'D', 0x8000000},
    {"f_arithmeticCoding", 'E', 0x10000000},
    {"f_advancedPrediction", 'F', 0x20000000},
    {"f_pbFrames", 'G', 0x40000000},
    {"f_temporalSpatialTradeOffCapability", 0, 0x80000000},
    {"f_errorCompensation", 0, bit(34)},
    {"f_h263Options_advancedIntraCodingMode", 'I', bit(35)},
    {"f_h263Options_deblockingFilterMode", 'J', bit(36)},
    {"f_h263Options_improvedPBFramesMode", 'M', bit(37)},
    {"f_h263Options_unlimitedMotionVectors", 0, bit(38)},
    {"f_h263Options_fullPictureFreeze", 'L', bit(39)},
    {"f_h263Options_partialPictureFreezeAndRelease", 'L', bit(40)},
    {"f_h263Options_resizingPartPicFreezeAndRelease", 'L', bit(41)},
    {"f_h263Options_fullPictureSnapshot", 'L', bit(42)},
    {"f_h263Options_partialPictureSnapshot", 'L', bit(43)},
    {"f_h263Options_videoSegmentTagging", 'L', bit(44)},
    {"f_h263Options_progressiveRefinement", 'L', bit(45)},
    {"f_h263Options_dynamicPictureResizingByFour", 'P', bit(46)},
    {"f_h263Options_dynamicPictureResizingSixteenthPel", 'P', bit(47)},
    {"f_h263Options_dynamicWarpingHalfPel", 'P', bit(48)},
    {"f_h263Options_dynamicWarpingSixteenthPel", 'P', bit(49)},
    {"f_h263Options_independentSegmentDecoding", 'R', bit(50)},
    {"f_h263Options_slicesInOrder_NonRect", 'K', bit(51)},
    {"f_h263Options_slicesInOrder_Rect", 'K', bit(52)},
    {"f_h263Options_slicesNoOrder_NonRect", 'K', bit(53)},
    {"f_h263Options_slicesNoOrder_Rect", 'K', bit(54)},
    {"f_h263Options_alternateInterVLCMode", 'S', bit(55)},
    {"f_h263Options_modifiedQuantizationMode", 'T', bit(56)},
    {"f_h263Options_reducedResolutionUpdate", 'Q', bit(57)},
    {"f_h263Options_separateVideoBackChannel", 0, bit(58)},
    {"f_h263Options_videoBadMBsCap", 0, bit(60)},
};

// Annex letters in the order getAnnexes lists them.
constexpr char kAnnexOrder[] = "DEFGIJKLMPQRST";

struct StandardFormat {
    int32_t format;
    uint64_t skipBit;
    const char* key;
};

// Index order of the MPI array.
constexpr StandardFormat kStandard[5] = {
    {VIDEOFORMAT_SQCIF, CapabilityVideoH263::SKIP_SQCIF, "f_sqcifMPI"},
    {VIDEOFORMAT_QCIF, CapabilityVideoH263::SKIP_QCIF, "f_qcifMPI"},
    {VIDEOFORMAT_CIF, CapabilityVideoH263::SKIP_CIF, "f_cifMPI"},
    {VIDEOFORMAT_CIF4, CapabilityVideoH263::SKIP_CIF4, "f_cif4MPI"},
    {VIDEOFORMAT_CIF16, CapabilityVideoH263::SKIP_CIF16, "f_cif16MPI"},
};

int standardIndex(int32_t format) {
    for (int i = 0; i < 5; ++i)
        if (kStandard[i].format == format) return i;
    return -1;
}

// Example: MPI 1 gives 30000 / 1001, about 29.97, and MPI 2 about 14.985. MPI 0 or below gives
// 0.0.
double rateOfMPI(int mpi) { return mpi > 0 ? 30000.0 / (1001.0 * mpi) : 0.0; }

// Reads count entries of an array key, each from its element or, when the
// array has none, from an empty object.
template <class T>
void readEntries(const JSON_object& in, const char* key, std::vector<T>& entries, int count) {
    // Resizing keeps the existing entries, and each entry's fromJSON assigns only the keys
    // present, so an entry whose element lacks a key keeps its old value there. Entries beyond
    // count are dropped.
    entries.resize(static_cast<size_t>(count));
    // Both getters hand out shared empty nodes for what is missing.
    const JSON_array* array = in.getArrayForKey(key);
    for (int i = 0; i < count; ++i) entries[static_cast<size_t>(i)].fromJSON(*array->getObjectAt(i));
}

void readIntegers(const JSON_object& in, const char* key, std::vector<int32_t>& values, int count) {
    // Every slot starts at -1, so a missing or non-integer element reads as -1.
    values.assign(static_cast<size_t>(count), -1);
    const JSON_array* array = in.getArrayForKey(key);
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        int v = array->getIntAt(i, &ok);
        if (ok) values[static_cast<size_t>(i)] = v;
    }
}

// A count key clamped to the array's size; -1 when the key is absent.
int readCount(const JSON_object& in, const char* key, int max) {
    int32_t count = -1;
    if (!capjson::readInt(in, key, count)) return -1;
    // Example: a count of 7 with max 4 gives 4, and a negative count gives 0.
    return std::clamp<int32_t>(count, 0, max);
}

template <class T>
void writeEntries(JSON_object& out, const char* key, const std::vector<T>& entries) {
    JSON_array array;
    for (const T& entry : entries) {
        JSON_object o;
        entry.toJSON(o);
        array.append(o);
    }
    out.set(key, array);
}

void writeIntegers(JSON_object& out, const char* key, const std::vector<int32_t>& values) {
    JSON_array array;
    for (int32_t v : values) array.append(v);
    out.set(key, array);
}

}  // namespace

// --- CustomPCF -------------------------------------------------------------

double CapabilityVideoH263::CustomPCF::getFrameRate() const {
    // Any non-positive factor returns 0.0 and prevents a division by zero.
    if (clockDivisor <= 0 || clockConversionCode <= 0 || customMPI <= 0) return 0.0;
    return 1800000.0 / (static_cast<double>(clockDivisor) * clockConversionCode) / customMPI;
}

void CapabilityVideoH263::CustomPCF::toJSON(JSON_object& out) const {
    out.set("f_clockConversionCode", clockConversionCode);
    out.set("f_clockDivisor", clockDivisor);
    out.set("f_customMPI", customMPI);
}

void CapabilityVideoH263::CustomPCF::fromJSON(const JSON_object& in) {
    capjson::readInt(in, "f_clockConversionCode", clockConversionCode);
    capjson::readInt(in, "f_clockDivisor", clockDivisor);
    capjson::readInt(in, "f_customMPI", customMPI);
}

// --- CustomPictureFormat ---------------------------------------------------

bool CapabilityVideoH263::CustomPictureFormat::covers(int32_t format) const {
    if (!isVideoFormat(format)) return false;
    int w = getVideoFormatWidth(format);
    int h = getVideoFormatHeight(format);
    // Bounds are inclusive on both axes. A value that is not exactly one table bit is never
    // covered.
    return w >= minWidth && w <= maxWidth && h >= minHeight && h <= maxHeight;
}

double CapabilityVideoH263::CustomPictureFormat::getMaxFrameRate() const {
    double rate = rateOfMPI(standardMPI);
    for (const CustomPCF& pcf : customPCFs)
        if (pcf.clockDivisor > 0) rate = std::max(rate, pcf.getFrameRate());
    return rate;
}

bool CapabilityVideoH263::CustomPictureFormat::equals(const CustomPictureFormat& o) const {
    return maxWidth == o.maxWidth && maxHeight == o.maxHeight && minWidth == o.minWidth &&
           minHeight == o.minHeight && standardMPI == o.standardMPI && customPCFs == o.customPCFs &&
           anyPixelAspectRatio == o.anyPixelAspectRatio && pixelAspectCodes == o.pixelAspectCodes &&
           extendedPARs == o.extendedPARs;
}

CapabilityVideoH263::CustomPCF CapabilityVideoH263::CustomPictureFormat::getCustomPCF(int index) const {
    // Out-of-range indices get a fixed entry with one zero field, whose getFrameRate is therefore
    // 0.0.
    if (index < 0 || index >= static_cast<int>(customPCFs.size())) return CustomPCF{1001, 0, 1};
    return customPCFs[static_cast<size_t>(index)];
}

void CapabilityVideoH263::CustomPictureFormat::toJSON(JSON_object& out) const {
    out.set("f_maxCustomPictureWidth", maxWidth);
    out.set("f_maxCustomPictureHeight", maxHeight);
    out.set("f_minCustomPictureWidth", minWidth);
    out.set("f_minCustomPictureHeight", minHeight);
    out.set("f_mPI_standardMPI", standardMPI);
    out.set("f_pixelAspectInformation_anyPixelAspectRatio", anyPixelAspectRatio);
    // Counts are always written while arrays are written only when non-empty. fromJSON then
    // resizes to count 0 even though the array key is absent.
    out.set("numCustomPCFs", static_cast<int>(customPCFs.size()));
    if (!customPCFs.empty()) writeEntries(out, "f_mPI_customPCF", customPCFs);
    out.set("numPixelAspectCodes", static_cast<int>(pixelAspectCodes.size()));
    if (!pixelAspectCodes.empty()) writeIntegers(out, "f_pixelAspectInformation_pixelAspectCode", pixelAspectCodes);
    out.set("numExtendedPARs", static_cast<int>(extendedPARs.size()));
    if (!extendedPARs.empty()) writeIntegers(out, "f_pixelAspectInformation_extendedPAR", extendedPARs);
}

void CapabilityVideoH263::CustomPictureFormat::fromJSON(const JSON_object& in) {
    capjson::readInt(in, "f_maxCustomPictureWidth", maxWidth);
    capjson::readInt(in, "f_maxCustomPictureHeight", maxHeight);
    capjson::readInt(in, "f_minCustomPictureWidth", minWidth);
    capjson::readInt(in, "f_minCustomPictureHeight", minHeight);
    capjson::readInt(in, "f_mPI_standardMPI", standardMPI);
    capjson::readBool(in, "f_pixelAspectInformation_anyPixelAspectRatio", anyPixelAspectRatio);
    int n = readCount(in, "numCustomPCFs", kMaxCustomPCFs);
    // Without the count key the list stays as it was, even if an array is present.
    if (n >= 0) readEntries(in, "f_mPI_customPCF", customPCFs, n);
    n = readCount(in, "numPixelAspectCodes", kMaxPixelAspectCodes);
    if (n >= 0) readIntegers(in, "f_pixelAspectInformation_pixelAspectCode", pixelAspectCodes, n);
    n = readCount(in, "numExtendedPARs", kMaxExtendedPARs);
    if (n >= 0) readIntegers(in, "f_pixelAspectInformation_extendedPAR", extendedPARs, n);
}

// --- CapabilityVideoH263 ---------------------------------------------------

CapabilityVideoH263::CapabilityVideoH263() : CapabilityVideo(CAPCLASS_H263) { setClockRate(90000); }

CapabilityVideoH263* CapabilityVideoH263::clone() const { return cloneInto(*this, new CapabilityVideoH263()); }

void CapabilityVideoH263::copyTo(Capability* target) const {
    if (auto* t = dynamic_cast<CapabilityVideoH263*>(target)) {
        t->m_maxBitrate = m_maxBitrate;
        t->m_level = m_level;
        // The MPI and option arrays are copied element by element, while the custom-format vector
        // is assigned.
        std::copy(std::begin(m_mpi), std::end(m_mpi), t->m_mpi);
        t->m_hrdB = m_hrdB;
        t->m_bppMaxKb = m_bppMaxKb;
        std::copy(std::begin(m_options), std::end(m_options), t->m_options);
        t->m_customFormats = m_customFormats;
    }
    CapabilityVideo::copyTo(target);
}

void CapabilityVideoH263::toJSON(JSON_object& out) const {
    CapabilityVideo::toJSON(out);
    out.set("h263_level", m_level);
    for (int i = 0; i < 5; ++i) out.set(kStandard[i].key, m_mpi[i]);
    out.set("f_maxBitRate", m_maxBitrate);
    out.set("f_hrd_B", m_hrdB);
    out.set("f_bppMaxKb", m_bppMaxKb);
    out.set("annexesEnabled", getAnnexes());
    // Only options that are set are written. fromJSON leaves absent keys untouched, and
    // annexesEnabled is output only.
    for (int i = 0; i < OPTION_COUNT; ++i)
        if (m_options[i]) out.set(kOptions[i].key, true);
    out.set("numCustomPictureFormats", getCustomPictureFormatCount());
    if (!m_customFormats.empty()) writeEntries(out, "f_h263Options_customPictureFormat", m_customFormats);
}

void CapabilityVideoH263::fromJSON(const JSON_object& in) {
    CapabilityVideo::fromJSON(in);
    capjson::readInt(in, "h263_level", m_level);
    for (int i = 0; i < 5; ++i) capjson::readInt(in, kStandard[i].key, m_mpi[i]);
    capjson::readInt(in, "f_maxBitRate", m_maxBitrate);
    capjson::readInt(in, "f_hrd_B", m_hrdB);
    capjson::readInt(in, "f_bppMaxKb", m_bppMaxKb);
    // Options are read by key alone; neither the level nor the annex letters are checked here.
    for (int i = 0; i < OPTION_COUNT; ++i) capjson::readBool(in, kOptions[i].key, m_options[i]);
    int n = readCount(in, "numCustomPictureFormats", kMaxCustomFormats);
    if (n >= 0) readEntries(in, "f_h263Options_customPictureFormat", m_customFormats, n);
}

int32_t CapabilityVideoH263::standardFormatsForSkip(uint64_t skip) const {
    int32_t formats = getVideoFormats();
    for (const StandardFormat& s : kStandard)
        if (!(skip & s.skipBit)) formats &= ~s.format;
    return formats;
}

int CapabilityVideoH263::compare(const Capability* other, uint64_t skip) const {
    CompareMarks m;
    if (!m.take(CapabilityVideo::compare(other, skip))) return -2;
    const auto* o = dynamic_cast<const CapabilityVideoH263*>(other);
    if (!o) return -2;
    if (!(skip & SKIP_MAXBITRATE)) m.limit(m_maxBitrate, o->m_maxBitrate);
    if (!(skip & SKIP_LEVEL)) m.number(m_level, o->m_level);
    int32_t mine = getHighestVideoFormat(standardFormatsForSkip(skip));
    int32_t theirs = getHighestVideoFormat(o->standardFormatsForSkip(skip));
    if (mine != theirs) {
        m.number(mine, theirs);
    } else {
        double a = getMaxFrameRate(mine), b = o->getMaxFrameRate(theirs);
        if (a > b) m.setAbove();
        else if (a < b) m.setBelow();
    }
    // At level 1 or below only the options indexed before ADVANCED_INTRA_CODING are compared.
    int last = m_level > 1 ? OPTION_COUNT : ADVANCED_INTRA_CODING;
    for (int i = 0; i < last; ++i)
        if (!(skip & kOptions[i].skipBit)) m.number(m_options[i], o->m_options[i]);
    return m.result();
}

bool CapabilityVideoH263::isUsable(uint64_t skip) const {
    if (!CapabilityVideo::isUsable(skip)) return false;
    // Without SKIP_LEVEL only levels 1 to 3 are usable.
    if (!(skip & SKIP_LEVEL) && (m_level < 1 || m_level > 3)) return false;
    return standardFormatsForSkip(skip) != 0;
}

void CapabilityVideoH263::intersect(const Capability* other, uint64_t skip) {
    CapabilityVideo::intersect(other, skip);
    const auto* o = dynamic_cast<const CapabilityVideoH263*>(other);
    if (!o) return;
    if (!(skip & SKIP_MAXBITRATE)) narrowLimit(m_maxBitrate, o->m_maxBitrate);
    if (!(skip & SKIP_LEVEL)) m_level = std::min(m_level, o->m_level);
    for (int i = 0; i < 5; ++i)
        if (!(skip & kStandard[i].skipBit)) m_mpi[i] = std::max(m_mpi[i], o->m_mpi[i]);
    // The limit uses the level already narrowed by the step above, so a level-1 result leaves the
    // higher options as they were.
    int last = m_level > 1 ? OPTION_COUNT : ADVANCED_INTRA_CODING;
    for (int i = 0; i < last; ++i)
        if (!(skip & kOptions[i].skipBit)) m_options[i] = m_options[i] && o->m_options[i];
}

UniStr CapabilityVideoH263::getShortName() const {
    if (m_level == 3) return UniStr("H263++");
    if (m_level == 2) return UniStr("H263+");
    return UniStr("H263");
}

UniStr CapabilityVideoH263::getSdpEncodingName() const {
    if (m_level > 2) return UniStr("H263-2000");
    // Example: level 1 with payload type 96 gives "H263-1998". Only level 1 with payload type 34
    // keeps the plain name.
    if (m_level == 2 || getPayloadType() != 34) return UniStr("H263-1998");
    return UniStr("H263");
}

void CapabilityVideoH263::setAnnexes(const char* letters, bool on) {
    // Scanning stops at the first non-letter, so "DF" sets two annexes but "D F" sets only D.
    // Lowercase letters are upper-cased first.
    for (const char* p = letters ? letters : ""; std::isalpha(static_cast<unsigned char>(*p)); ++p) {
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        for (int i = 0; i < OPTION_COUNT; ++i)
            if (kOptions[i].letter == letter) m_options[i] = on;
        if (!on) continue;
        // Enabling raises the level: letters past 'T' to 3 and letters past 'H' to 2, even when no
        // option carries that letter. Disabling never lowers the level.
        if (letter > 'T' && m_level < 3) m_level = 3;
        else if (letter > 'H' && m_level < 2) m_level = 2;
    }
}

UniStr CapabilityVideoH263::getAnnexes() const {
    std::string out;
    for (const char* letter = kAnnexOrder; *letter; ++letter) {
        for (int i = 0; i < OPTION_COUNT; ++i) {
            // The break lists each letter once, however many of its options are set. Example: D, J
            // and two 'L' options give "DJL".
            if (kOptions[i].letter == *letter && m_options[i]) {
                out += *letter;
                break;
            }
        }
    }
    return UniStr(out);
}

int CapabilityVideoH263::getOverheadBitrate(int kind, int bitrate) const {
    return videoOverheadBitrate(kind, bitrate, getMaxBitrate());
}

UniStr CapabilityVideoH263::getParametersString() const {
    std::string out;
    UniStr annexes = getAnnexes();
    if (!annexes.isEmpty()) out += std::string(" Annex=") + annexes.c_str();
    out += " Formats=";
    int32_t formats = getVideoFormats();
    static constexpr std::pair<int32_t, const char*> kNames[] = {
        {VIDEOFORMAT_SQCIF, "sqcif;"}, {VIDEOFORMAT_QCIF, "qcif;"}, {VIDEOFORMAT_CIF16, "cif16;"},
        {VIDEOFORMAT_CIF4, "cif4;"},   {VIDEOFORMAT_CIF, "cif;"},
    };
    // The order is sqcif, qcif, cif16, cif4, cif. Example: QCIF | CIF gives " Formats=qcif;cif; ".
    // Formats outside these five are not named.
    for (const auto& [format, name] : kNames)
        if (formats & format) out += name;
    out += ' ';
    return UniStr(out);
}

int32_t CapabilityVideoH263::getVideoFormats() const {
    int32_t formats = 0;
    for (int i = 0; i < 5; ++i)
        if (m_mpi[i] > 0) formats |= kStandard[i].format;
    for (const CustomPictureFormat& f : m_customFormats) {
        if (!f.inUse()) continue;
        // The loop walks the 20 table bits from 0x1 up and ends once the shifted bit leaves
        // kAllVideoFormats.
        for (int32_t format = 1; format & kAllVideoFormats; format <<= 1)
            if (f.covers(format)) formats |= format;
    }
    return formats;
}

double CapabilityVideoH263::getMaxFrameRate(int32_t format) const {
    if (!supportsVideoFormat(format)) return 0.0;
    double rate = rateOfMPI(getMPIForFormat(format));
    for (const CustomPictureFormat& f : m_customFormats)
        if (f.inUse() && f.covers(format)) rate = std::max(rate, f.getMaxFrameRate());
    return rate;
}

void CapabilityVideoH263::setLevel(int level) {
    // This check is not an else branch, so level 1 or below also runs it.
    if (level <= 2) {
        for (int i = 0; i < OPTION_COUNT; ++i)
            if (kOptions[i].letter > 'T') m_options[i] = false;
    }
    if (level <= 1) {
        for (int i = 0; i < OPTION_COUNT; ++i)
            if (kOptions[i].letter >= 'I' && kOptions[i].letter <= 'T') m_options[i] = false;
        m_customFormats.clear();
    }
    // The level itself is stored without any range check.
    m_level = level;
}

int CapabilityVideoH263::getMPIForFormat(int32_t format) const {
    int index = standardIndex(format);
    if (index < 0) return 0;
    int mpi = m_mpi[index];
    // 0 or a negative MPI is returned unchanged, so custom formats cannot make an unsupported
    // standard format appear here.
    if (mpi <= 0) return mpi;
    for (const CustomPictureFormat& f : m_customFormats)
        if (f.inUse() && f.covers(format) && f.standardMPI > 0 && f.standardMPI < mpi) mpi = f.standardMPI;
    return mpi;
}

void CapabilityVideoH263::setVideoFormats(int32_t mask, int mpi) {
    clearVideoFormats();
    // Formats are visited from the highest bit down; mask & (format - 1) drops the current bit and
    // everything above it.
    for (int32_t format = getHighestVideoFormat(mask); format; format = getHighestVideoFormat(mask & (format - 1))) {
        int index = standardIndex(format);
        if (index >= 0) {
            m_mpi[index] = mpi;
            continue;
        }
        // A format outside the five standard ones becomes a fixed-size custom entry at the same
        // MPI. Example: VGA gives 640x480 as both minimum and maximum.
        CustomPictureFormat entry;
        entry.minWidth = entry.maxWidth = getVideoFormatWidth(format);
        entry.minHeight = entry.maxHeight = getVideoFormatHeight(format);
        entry.standardMPI = mpi;
        // The result is not checked: once kMaxCustomFormats entries exist, or the entry is not in
        // use, further formats are left out without notice.
        addCustomPictureFormat(entry);
    }
}

void CapabilityVideoH263::clearVideoFormats() {
    std::fill(std::begin(m_mpi), std::end(m_mpi), 0);
    // Custom formats are cleared as well, because they also add bits to getVideoFormats.
    m_customFormats.clear();
}

bool CapabilityVideoH263::addCustomPictureFormat(const CustomPictureFormat& entry) {
    // The request is refused, and false returned, when the list is full or the entry is not in
    // use.
    if (getCustomPictureFormatCount() >= kMaxCustomFormats || !entry.inUse()) return false;
    m_customFormats.push_back(entry);
    return true;
}

CapabilityVideoH263::CustomPictureFormat CapabilityVideoH263::getCustomPictureFormat(int index) const {
    // Out-of-range indices return a default-constructed entry instead of failing.
    if (index < 0 || index >= getCustomPictureFormatCount()) return CustomPictureFormat();
    return m_customFormats[static_cast<size_t>(index)];
}
