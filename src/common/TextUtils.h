// Small text helpers shared by the profiles, the queue and the dialogs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// An integer text converts as a whole to a 32-bit signed integer.
bool IsIntegerText(const std::string& text);
// An integer text or a decimal number with ".".
bool IsNumberText(const std::string& text);
int32_t StrToIntDef(const std::string& text, int32_t defaultValue);
double StrToFloatDef(const std::string& text, double defaultValue);

std::string Trim(const std::string& s);
std::string LowerCase(std::string s);
std::string UpperCase(std::string s);
bool SameText(const std::string& a, const std::string& b);
// Splits at every separator; "a,,b" gives three items.
std::vector<std::string> SplitText(const std::string& text, char separator);

// h:mm:ss with unpadded hours; negative values show 0:00:00.
std::string FormatHMS(int64_t seconds);
// "%.2d:%.2d:%.2d.%.3d" from microseconds.
std::string FormatHMSms(int64_t microseconds);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace zarn
