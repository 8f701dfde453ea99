#pragma once

#include "base/containers/UniMap.h"
#include "base/strings/UniStr.h"
#include "base/containers/UniVector.h"

// Named options with their parameter words, from an argument vector or one
// option string. Options may be declared with the number of words they
// take; undeclared ones ("--name") are accepted and take every word up to
// the next option. Words before any option belong to the option with the
// empty name.
class UniCmdLine {
public:
    // One option; the vector holds its parameters (owned UniStr copies).
    class Option : public UniVector {
    public:
        // expected -1 means no limit.
        Option(const char* name, int expected, const char* description, bool required);
        ~Option() override;

        void addParam(const char* text);
        void addParam(const UniStrAbstract& text);
        // Deletes the parameters.
        void clear();

        const UniStr& getName() const noexcept { return m_name; }
        int getExpectedCount() const noexcept { return m_expected; }
        const UniStr& getDescription() const noexcept { return m_description; }
        bool isRequired() const noexcept { return m_required; }
        bool isSeen() const noexcept { return m_seen; }
        void setSeen(bool seen) noexcept { m_seen = seen; }
        int getParamCount() const { return size(); }
        // A copy, or the empty string when out of range.
        UniStr getParam(int index) const;

    private:
        UniStr m_name;
        int m_expected;
        UniStr m_description;
        bool m_required;
        bool m_seen = false;
    };

    UniCmdLine();
    UniCmdLine(const UniCmdLine&) = delete;
    UniCmdLine& operator=(const UniCmdLine&) = delete;
    virtual ~UniCmdLine();

    // Declares an option (null texts count as empty), replacing and deleting
    // one of the same name. The short form declares it required.
    Option* addOption(const char* name, int expected, const char* description, bool required);
    Option* addOption(const char* name, int expected, const char* description) {
        return addOption(name, expected, description, true);
    }
    // By name, without regard to case; null when absent.
    Option* getOption(const char* name) const;
    Option* getOptionAt(int index) const;
    int size() const { return m_options.size(); }

    // Returns the number of options afterwards. Null entries are skipped.
    int parse(int argc, const char* const* argv);
    int parse(int argc, char** argv) { return parse(argc, const_cast<const char* const*>(argv)); }
    // Splits at blanks, tabs, CR, LF and double quotes (quotes do not group).
    int parse(const UniStrAbstract& text);

private:
    void addWord(Option*& current, const char* word);

    UniMapStr m_options;  // name -> owned Option, case-insensitive
};
