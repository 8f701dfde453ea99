/*
 * Parses words into named options kept in m_options, each Option owning UniStr copies of its
 * words. A "--name" word switches the current option and creates it when it is undeclared. addWord
 * then files each following word under that option until its expected count is reached, after
 * which words fall back to the empty-named option. Parameters from an earlier parse are not
 * cleared.
 */
#include "base/config/UniCmdLine.h"

#include <cstring>
#include <string>
#include <vector>

UniCmdLine::Option::Option(const char* name, int expected, const char* description, bool required)
    : UniVector(false, 32), m_name(name), m_expected(expected), m_description(description), m_required(required) {}

UniCmdLine::Option::~Option() { clear(); }

void UniCmdLine::Option::addParam(const char* text) { addElement(new UniStr(text)); }

void UniCmdLine::Option::addParam(const UniStrAbstract& text) { addElement(new UniStr(text)); }

void UniCmdLine::Option::clear() {
    for (int i = 0; i < size(); ++i) delete static_cast<UniStr*>(elementAt(i));
    removeAllElements(32);
}

UniStr UniCmdLine::Option::getParam(int index) const {
    const UniStr* s = static_cast<const UniStr*>(elementAt(index));
    return s ? *s : UniStr();
}

UniCmdLine::UniCmdLine() : m_options(false, false) {}

UniCmdLine::~UniCmdLine() {
    for (int i = 0; i < m_options.size(); ++i) delete getOptionAt(i);
    m_options.clear();
}

UniCmdLine::Option* UniCmdLine::addOption(const char* name, int expected, const char* description, bool required) {
    auto* opt = new Option(name ? name : "", expected, description ? description : "", required);
    // put returns the option it replaced, which is deleted here; it returns null for a new name.
    delete static_cast<Option*>(m_options.put(opt->getName(), opt));
    return opt;
}

UniCmdLine::Option* UniCmdLine::getOption(const char* name) const {
    return static_cast<Option*>(m_options.get(name ? name : ""));
}

UniCmdLine::Option* UniCmdLine::getOptionAt(int index) const {
    if (index < 0 || index >= m_options.size()) return nullptr;
    return static_cast<Option*>(m_options.get(m_options.getKeyAt(index)));
}

void UniCmdLine::addWord(Option*& current, const char* word) {
    for (;;) {
        if (!current) {
            current = getOption("");
            if (!current) current = addOption("", -1, "", false);
            current->setSeen(true);
        }
        int expected = current->getExpectedCount();
        if (expected < 0 || current->size() < expected) {
            current->addParam(word);
            return;
        }
        // Full: the word goes to the free words instead, unless those are full.
        bool named = !current->getName().isEmpty();
        current = nullptr;
        if (!named) return;
    }
}

int UniCmdLine::parse(int argc, const char* const* argv) {
    Option* current = nullptr;
    for (int i = 0; argv && i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg) continue;
        if (std::strncmp(arg, "--", 2) == 0) {
            const char* name = arg + 2;
            Option* opt = getOption(name);
            if (!opt) opt = addOption(name, -1, "", false);
            opt->setSeen(true);
            current = opt;
            // A name after "--" only switches the current option and takes no word.
            if (*name) continue;
            // A bare "--" is itself a word of the empty-named option.
        }
        addWord(current, arg);
    }
    return m_options.size();
}

int UniCmdLine::parse(const UniStrAbstract& text) {
    std::vector<std::string> words;
    std::string cur;
    for (int i = 0; i <= text.length(); ++i) {
        // A NUL inside the length also splits words.
        char c = i < text.length() ? text.c_str()[i] : '\0';
        if (c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"') {
            if (!cur.empty()) words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    std::vector<const char*> argv;
    argv.reserve(words.size());
    // These pointers stay valid because words is not changed again before parse returns.
    for (const std::string& w : words) argv.push_back(w.c_str());
    return parse(static_cast<int>(argv.size()), argv.data());
}
