#pragma once

#include <cstddef>
#include <type_traits>

// A printf format checked at compile time against the types of the
// arguments that go with it, so that the logging entry points can be
// templates (inlined level test, any compiler) without losing what the
// compiler's format attribute checks. A format that does not fit its
// arguments stops the build at the call, in a call to one of the
// unilogFormat* functions below that names the fault.
//
// The rules follow printf: %d %i %u %o %x %X %c take an int-sized integer
// (or smaller, or an unscoped enum); with l, ll, z, j or t the matching
// wider type; %s a char pointer; %p any pointer; %e %f %g %a a float or
// double (L: long double); '*' width and precision take an int. %n is
// refused: a log line never writes to memory.

// Never defined as constexpr: calling one during the check is the error.
void unilogFormatTooFewArguments();
void unilogFormatTooManyArguments();
void unilogFormatArgumentTypeMismatch();
void unilogFormatUnknownConversion();

namespace unilog_detail {

enum class ArgKind { Int, Long, LongLong, Size, IntMax, PtrDiff, Double, LongDouble, CString, Pointer, Other };

template <typename T>
constexpr bool isIntLike() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_enum_v<U>) {
        // Only an unscoped enum converts to int by itself.
        return std::is_convertible_v<U, int> && sizeof(std::underlying_type_t<U>) <= sizeof(int);
    } else {
        return std::is_integral_v<U> && sizeof(U) <= sizeof(int);
    }
}

template <typename T, typename A, typename B>
constexpr bool isOneOf() {
    using U = std::remove_cv_t<T>;
    return std::is_same_v<U, A> || std::is_same_v<U, B>;
}

template <typename T>
constexpr bool fits(ArgKind kind) {
    using U = std::remove_cv_t<T>;
    switch (kind) {
        case ArgKind::Int: return isIntLike<U>();
        case ArgKind::Long: return isOneOf<U, long, unsigned long>();
        case ArgKind::LongLong: return isOneOf<U, long long, unsigned long long>();
        case ArgKind::Size: return isOneOf<U, std::size_t, std::make_signed_t<std::size_t>>();
        case ArgKind::IntMax: return isOneOf<U, __INTMAX_TYPE__, __UINTMAX_TYPE__>();
        case ArgKind::PtrDiff: return isOneOf<U, std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>();
        case ArgKind::Double: return isOneOf<U, double, float>();
        case ArgKind::LongDouble: return std::is_same_v<U, long double>;
        case ArgKind::CString:
            if constexpr (std::is_pointer_v<U>) {
                return std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>;
            } else {
                return false;
            }
        case ArgKind::Pointer: return std::is_pointer_v<U> || std::is_null_pointer_v<U>;
        case ArgKind::Other: return false;
    }
    return false;
}

// The kinds a format expects, in order; count is how many there are.
struct Expected {
    static constexpr int kMax = 64;
    ArgKind kinds[kMax] = {};
    int count = 0;

    constexpr void push(ArgKind k) {
        if (count == kMax) unilogFormatTooManyArguments();
        kinds[count++] = k;
    }
};

constexpr ArgKind integerKind(const char* len) {
    if (len[0] == 'l' && len[1] == 'l') return ArgKind::LongLong;
    switch (len[0]) {
        case 'l': return ArgKind::Long;
        case 'z': return ArgKind::Size;
        case 'j': return ArgKind::IntMax;
        case 't': return ArgKind::PtrDiff;
        default: return ArgKind::Int;  // none, h, hh
    }
}

constexpr Expected parse(const char* f) {
    Expected e;
    for (const char* p = f; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0' || *p == '\'') ++p;
        if (*p == '*') {
            e.push(ArgKind::Int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                e.push(ArgKind::Int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        char len[3] = {};
        if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
            len[0] = p[0];
            len[1] = p[1];
            p += 2;
        } else if (*p == 'h' || *p == 'l' || *p == 'z' || *p == 'j' || *p == 't' || *p == 'L') {
            len[0] = *p++;
        }
        switch (*p) {
            case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
                if (len[0] == 'L') unilogFormatUnknownConversion();
                e.push(integerKind(len));
                break;
            case 'c':
                if (len[0]) unilogFormatUnknownConversion();
                e.push(ArgKind::Int);
                break;
            case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
                if (len[0] == 'L') {
                    e.push(ArgKind::LongDouble);
                } else if (len[0] == 0 || (len[0] == 'l' && len[1] == 0)) {
                    e.push(ArgKind::Double);
                } else {
                    unilogFormatUnknownConversion();
                }
                break;
            case 's':
                if (len[0]) unilogFormatUnknownConversion();
                e.push(ArgKind::CString);
                break;
            case 'p':
                if (len[0]) unilogFormatUnknownConversion();
                e.push(ArgKind::Pointer);
                break;
            default:
                // %n, a wide conversion, or a '%' at the end of the text.
                unilogFormatUnknownConversion();
                return e;
        }
    }
    return e;
}

}  // namespace unilog_detail

// Built only from a string literal; holds the text for the run-time call.
template <typename... Args>
class UniLogFormat {
public:
    template <std::size_t N>
    consteval UniLogFormat(const char (&text)[N]) : m_text(text) {
        const unilog_detail::Expected e = unilog_detail::parse(text);
        if (e.count < static_cast<int>(sizeof...(Args))) unilogFormatTooManyArguments();
        if (e.count > static_cast<int>(sizeof...(Args))) unilogFormatTooFewArguments();
        int i = 0;
        const bool ok = (unilog_detail::fits<Args>(e.kinds[i++]) && ...);
        if (!ok) unilogFormatArgumentTypeMismatch();
    }

    const char* c_str() const noexcept { return m_text; }

private:
    const char* m_text;
};
