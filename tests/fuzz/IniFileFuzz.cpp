// The settings and format files as the program reads them: arbitrary bytes in
// the file, every section and key the reader finds read back as text and as
// an integer, then one value written and read again. A written value without
// line breaks or surrounding blanks must read back unchanged, and the integer
// text reader must agree with itself on what it accepted.
#include "common/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const std::string& FuzzFile() {
    // Every write syncs its file: on a memory file system that costs little.
    static const std::string path = [] {
        char dir[] = "/dev/shm/zarn-ini-fuzz-XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        return std::string(dir) + "/fuzz.ini";
    }();
    return path;
}

std::string Name(FuzzedDataProvider& in) {
    std::string s = in.ConsumeRandomLengthString(12);
    std::string out;
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
    return out.empty() ? "k" : out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string section = Name(in), key = Name(in);
    std::string value = in.ConsumeRandomLengthString(64);
    const std::string integerText = in.ConsumeRandomLengthString(24);
    const std::string content = in.ConsumeRemainingBytesAsString();

    int32_t parsed = 0;
    if (zarn::TryParseIniInteger(integerText, parsed)) {
        int32_t again = 0;
        if (!zarn::TryParseIniInteger(std::to_string(parsed), again) || again != parsed) std::abort();
    }

    const std::string& path = FuzzFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    zarn::TIniFile ini(path);
    for (const std::string& s : ini.ReadSections()) {
        if (!ini.SectionExists(s)) std::abort();
        for (const std::string& k : ini.ReadSection(s)) {
            ini.ReadString(s, k, "");
            ini.ReadInteger(s, k, -1);
            ini.ReadBool(s, k, false);
        }
    }

    // The writers replace line breaks by blanks; the file format cannot keep
    // blanks around a value.
    for (char& c : value)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    const size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b, value.find_last_not_of(" \t") - b + 1);
    if (ini.WriteString(section, key, value)) {
        if (ini.ReadString(section, key, "\x01missing") != value) std::abort();
        if (!ini.ValueExists(section, key)) std::abort();
        ini.DeleteKey(section, key);
        ini.EraseSection(section);
    }
    return 0;
}
