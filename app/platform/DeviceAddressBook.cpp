/*
 * Reads a vCard file into DevicePerson records. unfold joins continuation lines, and parseProperty
 * splits each line into a name, lowercase type parameters, an encoding and a value. parse then
 * walks the BEGIN/END:VCARD blocks, collecting names, phones, e-mails and photos. openAtPath reads
 * the file once into m_people, and people() hands out a copy only while the process-wide access
 * flag is true. requestAccess asks nothing itself; it reports the flag's current value to the
 * completion.
 */
#include "app/platform/DeviceAddressBook.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <sstream>

#include "base/strings/Base64.h"
#include "base/logging/UniLogger.h"
#include "base/platform/OsInfo.h"

namespace {

UniLogger* logger() { return UniLogger::getLogger("DeviceAddressBook"); }

// Shared by every book in the process; false until setAccessGranted(true).
std::atomic<bool> g_accessGranted{false};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lines with folded continuations joined.
std::vector<std::string> unfold(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // A CRLF line ending loses its CR, and a text ending in a newline gives no empty last
        // line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A line starting with a space or tab continues the previous one, with that first
        // character dropped; with no previous line it stands alone.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else
            lines.emplace_back(line);
        pos = end + 1;
    }
    return lines;
}

std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // "\n" or "\N" becomes a newline, and any other escaped character stands for itself ("\,"
        // gives ","). A lone trailing backslash is kept.
        if (v[i] == '\\' && i + 1 < v.size()) {
            char n = v[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += v[i];
        }
    }
    return out;
}

// Splits on unescaped ';'.
std::vector<std::string> components(std::string_view v) {
    std::vector<std::string> out(1);
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
            // The escape is copied whole so an escaped ';' stays inside its component; it is
            // resolved afterwards, so "Doe;John\;Jr" gives "Doe" and "John;Jr". The result always
            // has at least one element.
            out.back() += v[i];
            out.back() += v[++i];
        } else if (v[i] == ';') {
            out.emplace_back();
        } else {
            out.back() += v[i];
        }
    }
    for (auto& c : out) c = unescape(c);
    return out;
}

struct Property {
    std::string name;
    std::vector<std::string> types;  // lower case
    bool base64 = false;
    std::string value;
};

bool parseProperty(const std::string& line, Property& p) {
    size_t colon = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        // A ':' inside a quoted parameter value does not end the property head.
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return false;
    std::string head = line.substr(0, colon);
    p.value = line.substr(colon + 1);
    std::vector<std::string> parts;
    std::stringstream ss(head);
    for (std::string part; std::getline(ss, part, ';');) parts.push_back(part);
    if (parts.empty()) return false;
    std::string name = parts[0];
    // Drops a group prefix: "item1.TEL" is read as "tel".
    if (size_t dot = name.find('.'); dot != std::string::npos) name = name.substr(dot + 1);
    p.name = lower(name);
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string param = lower(parts[i]);
        std::string key, val;
        if (size_t eq = param.find('='); eq != std::string::npos) {
            key = param.substr(0, eq);
            val = param.substr(eq + 1);
        } else {
            val = param;  // 2.1 bare type words
            // vCard 2.1 writes parameters without a name, as in "TEL;CELL;PREF:...".
            key = (val == "base64" || val == "b") ? "encoding" : "type";
        }
        if (key == "encoding") {
            p.base64 = val == "b" || val == "base64";
        } else if (key == "type") {
            std::stringstream ts(val);
            // Several types may share one parameter, as in "type=work,voice"; each is kept without
            // surrounding quotes.
            for (std::string t; std::getline(ts, t, ',');) {
                if (!t.empty() && t.front() == '"') t.erase(0, 1);
                if (!t.empty() && t.back() == '"') t.pop_back();
                p.types.push_back(t);
            }
        }
    }
    return true;
}

std::string labelFor(const std::vector<std::string>& types) {
    // The first type that is not pref, voice, internet or x400 names the label: ["pref","cell"]
    // gives "mobile", and ["work"] gives "work".
    for (auto& t : types) {
        if (t == "pref" || t == "voice" || t == "internet" || t == "x400") continue;
        if (t == "cell") return "mobile";
        if (t == "iphone") return "iPhone";
        return t;
    }
    return "";
}

std::string decodeBase64(const std::string& text) {
    DecoderBase64 decoder;
    int room = DecoderBase64::getDecodedLength(text.c_str());
    // Without a positive decoded length the photo stays empty; a decoder error also yields empty.
    if (room <= 0) return "";
    std::string out(static_cast<size_t>(room), '\0');
    int n = decoder.decode(text.c_str(), static_cast<int>(text.size()), out.data(), room);
    if (n < 0) return "";
    out.resize(static_cast<size_t>(n));
    return out;
}

void addPhoto(DevicePerson& person, const Property& p) {
    if (p.base64) {
        person.imageData = decodeBase64(p.value);
        return;
    }
    // 4.0 inline data; a photo at an address is never fetched.
    const std::string v = p.value;
    size_t comma = v.find(',');
    // Only a "data:" URI whose header contains ";base64" is decoded, from after the first comma,
    // as in "data:image/jpeg;base64,...". Any other value leaves imageData unchanged.
    if (v.compare(0, 5, "data:") == 0 && comma != std::string::npos &&
        v.substr(0, comma).find(";base64") != std::string::npos)
        person.imageData = decodeBase64(v.substr(comma + 1));
}

}  // namespace

std::vector<DevicePerson> DeviceAddressBook::parse(std::string_view text) {
    std::vector<DevicePerson> people;
    bool inCard = false;
    DevicePerson person;
    std::string structuredName;
    for (const std::string& line : unfold(text)) {
        Property p;
        if (!parseProperty(line, p)) continue;
        const bool marker = p.name == "begin" || p.name == "end";
        // Only BEGIN and END values are compared case-insensitively; other values keep their case.
        const std::string value = marker ? lower(p.value) : std::string();
        if (p.name == "begin" && value == "vcard") {
            inCard = true;
            // A second BEGIN before END discards the card in progress, and a card with no END is
            // never added.
            person = DevicePerson{};
            structuredName.clear();
            continue;
        }
        if (!inCard) continue;
        if (p.name == "end" && value == "vcard") {
            inCard = false;
            // FN wins over N; the name built from N is used only when the card has no FN.
            if (person.compositeName.empty()) person.compositeName = structuredName;
            // Stops at kMaxPeople cards and ignores the rest of the text.
            if (people.size() >= kMaxPeople) break;
            person.recordID = static_cast<int32_t>(people.size() + 1);
            people.push_back(std::move(person));
            continue;
        }
        if (p.name == "fn") {
            person.compositeName = unescape(p.value);
        } else if (p.name == "n") {
            // Family; given; middle; prefix; suffix, shown given first.
            auto c = components(p.value);
            // Pads missing components: "Doe;John;Q;Dr.;Jr." gives "Dr. John Q Doe Jr.", and
            // "Doe;John" gives "John Doe".
            c.resize(5);
            std::string name;
            for (const std::string* part : {&c[3], &c[1], &c[2], &c[0], &c[4]})
                if (!part->empty()) name += (name.empty() ? "" : " ") + *part;
            structuredName = name;
        } else if (p.name == "tel") {
            std::string v = unescape(p.value);
            // A vCard 4.0 "tel:" URI keeps only the number.
            if (v.compare(0, 4, "tel:") == 0) v.erase(0, 4);
            person.phones.push_back({v, labelFor(p.types)});
        } else if (p.name == "email") {
            person.emails.push_back({unescape(p.value), labelFor(p.types)});
        } else if (p.name == "photo") {
            addPhoto(person, p);
        }
    }
    return people;
}

std::shared_ptr<DeviceAddressBook> DeviceAddressBook::open() {
    return openAtPath(OsInfo::rootFolder() + "/" + kFileName);
}

std::shared_ptr<DeviceAddressBook> DeviceAddressBook::openAtPath(const std::string& path) {
    auto book = std::make_shared<DeviceAddressBook>();
    struct stat st {};
    // Any stat failure, such as a missing file, yields an empty book rather than null.
    if (::stat(path.c_str(), &st) != 0) return book;
    if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFileSize) {
        logger()->error("cannot read contacts %s", path.c_str());
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        logger()->error("cannot read contacts %s", path.c_str());
        return nullptr;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    book->m_people = parse(text);
    return book;
}

bool DeviceAddressBook::accessGranted() { return g_accessGranted.load(); }
void DeviceAddressBook::setAccessGranted(bool granted) { g_accessGranted.store(granted); }

void DeviceAddressBook::requestAccess(const std::function<void(bool)>& completion) const {
    if (completion) completion(accessGranted());
}

std::vector<DevicePerson> DeviceAddressBook::people() const {
    // Returns a copy, so callers cannot change the book's own list.
    return accessGranted() ? m_people : std::vector<DevicePerson>{};
}
