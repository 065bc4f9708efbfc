/*
 * String helpers: strict recognition of integer and decimal text, used to gate the strto*
 * conversions, plus ASCII trimming and case folding, splitting, time formatting and a printf
 * wrapper. The converters return the caller's default unless the whole text passes the check, so
 * they never convert only part of a number. Case folding and digit tests pass each byte through
 * unsigned char, so bytes above 127 do not give negative arguments to the ctype functions.
 */
#include "TextUtils.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace zarn {

bool IsIntegerText(const std::string& text) {
    if (text.empty()) return false;
    size_t i = 0;
    if (text[0] == '-' || text[0] == '+') i = 1;
    // A sign alone, such as "-" or "+", is not an integer.
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        v = v * 10 + (text[i] - '0');
        // The running value stops at 2147483648, one past INT32_MAX, so a long run of digits
        // cannot overflow the long long.
        if (v > 2147483648LL) return false;
    }
    // 2147483648 is accepted only with a leading '-', as INT32_MIN: "-2147483648" passes and
    // "2147483648" fails.
    if (text[0] != '-' && v > INT32_MAX) return false;
    return true;
}

bool IsNumberText(const std::string& text) {
    if (IsIntegerText(text)) return true;
    auto dot = text.find('.');
    // Exactly one dot is allowed, so "1.2.3" is rejected. Either side of the dot may be empty, so
    // ".5" and "5." pass, but "." and "-." do not.
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return false;
    std::string digits = text.substr(0, dot) + text.substr(dot + 1);
    size_t i = 0;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) i = 1;
    if (i >= digits.size()) return false;
    for (; i < digits.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(digits[i]))) return false;
    return true;
}

int32_t StrToIntDef(const std::string& text, int32_t defaultValue) {
    if (!IsIntegerText(text)) return defaultValue;
    // Leading spaces, exponents and overflow were all rejected above, so strtoll reads the whole
    // text and the cast is exact.
    return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

double StrToFloatDef(const std::string& text, double defaultValue) {
    if (!IsNumberText(text)) return defaultValue;
    // Text such as "1e3", "inf" or " 2" never reaches strtod and gives the default.
    return std::strtod(text.c_str(), nullptr);
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // Every byte up to and including space counts as blank, including tab, newline and other
    // control bytes; bytes above 127 are kept.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

std::string LowerCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string UpperCase(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool SameText(const std::string& a, const std::string& b) {
    return LowerCase(a) == LowerCase(b);
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
    std::vector<std::string> items;
    // Empty text gives one empty item, and a trailing separator gives an empty last item: "a,"
    // gives "a" and "".
    size_t start = 0;
    for (;;) {
        size_t pos = text.find(separator, start);
        if (pos == std::string::npos) {
            items.push_back(text.substr(start));
            break;
        }
        items.push_back(text.substr(start, pos - start));
        start = pos + 1;
    }
    return items;
}

std::string FormatHMS(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // 3725 seconds gives "1:02:05"; hours are not padded and can take any number of digits.
    return Format("%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
}

std::string FormatHMSms(int64_t us) {
    if (us < 0) us = 0;
    // Anything below a millisecond is dropped: 3723456789 microseconds gives 3723456 ms, shown as
    // "01:02:03.456".
    int64_t ms = us / 1000;
    return Format("%.2d:%.2d:%.2d.%.3d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    // A copy is taken before the sizing call, because a va_list that vsnprintf has used cannot be
    // passed to it again.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    // A negative result (a format error) or an empty result gives an empty string.
    if (n > 0) {
        // One extra byte holds the terminator that vsnprintf writes; it is cut off afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

} // namespace zarn
