/*
 * Reads and writes INI files through CSimpleIniA, loading the whole file afresh for every call.
 * Load turns a file into parsed entries and tells a missing file apart from one that cannot be
 * read. Readers then give their default for both cases. Writers go through Modify, which loads,
 * applies one change and hands the result to SaveAtomically, so a missing file becomes a new one
 * while an unreadable one is never overwritten. TryParseIniInteger gives the integer syntax shared
 * by ReadInteger and ReadBool.
 */
#include "IniFile.h"

// Bytes in, bytes out: the files are plain 8-bit text.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn {

namespace {

using Ini = CSimpleIniA; // the case-insensitive variant

// Run before every parse, and again after a Reset, so each object loads and saves with the same
// options.
void Configure(Ini& ini) {
    ini.SetUnicode(false); // bytes as they are; never refuse a file for its encoding
    ini.SetMultiKey(false);
    ini.SetMultiLine(false);
    ini.SetSpaces(false); // key=value, as Windows writes them
}

// Missing is kept apart from Failed because writers may create a missing file but must not replace
// one they could not read.
enum class LoadResult { Ok, Missing, Failed };

// Reads the file into `ini`. A file full of garbage still loads: the parser
// keeps whatever lines look like sections and keys and ignores the rest.
LoadResult Load(const std::string& path, Ini& ini) {
    Configure(ini);
    FILE* f = std::fopen(path.c_str(), "rb");
    // errno is read straight after fopen, before any other call can change it; only "no such file"
    // counts as Missing, while a permission error counts as Failed.
    if (!f) return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        data.append(buf, n);
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError) return LoadResult::Failed;
    // NUL bytes would end the parser's view of the text early; treat them as line ends.
    for (char& c : data)
        if (c == '\0') c = '\n';
    // A parse failure still returns Ok, so writers go on and save whatever the change puts into
    // the emptied object.
    if (ini.LoadData(data.data(), data.size()) < 0) {
        // Could not parse at all: behave as an empty file for reading.
        ini.Reset();
        Configure(ini);
    }
    return LoadResult::Ok;
}

// The whole content is rendered to a string before any file is touched, so a failing Save leaves
// the old file as it was.
bool SaveAtomically(const std::string& path, Ini& ini) {
    std::string content;
    if (ini.Save(content) < 0) return false;
    // The temporary name lies in the target's own folder so that the final rename stays on one
    // file system; mkstemp rewrites the XXXXXX in place, hence the writable NUL-ended buffer.
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    bool ok = true;
    const char* p = content.data();
    size_t left = content.size();
    // write may store fewer bytes than asked or be interrupted, so the loop advances by what was
    // written and retries on EINTR.
    while (left > 0 && ok) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            p += w;
            left -= static_cast<size_t>(w);
        }
    }
    // Keep the old file's permissions when there is one.
    struct stat st {};
    // mkstemp creates the file readable only by its owner; a new file instead gets 0644.
    if (ok && ::stat(path.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    else if (ok)
        ::fchmod(fd, 0644);
    // Syncing before the rename means the name never points at content still waiting to reach the
    // disk.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(name.data(), path.c_str()) != 0) ok = false;
    // On any failure the temporary file is removed and the old file, if any, is left untouched.
    if (!ok) ::unlink(name.data());
    return ok;
}

bool Modify(const std::string& path, const std::function<void(Ini&)>& change) {
    Ini ini;
    // A missing file loads as empty, so any write creates the file; erasing from a missing file
    // thus creates an empty one.
    if (Load(path, ini) == LoadResult::Failed) return false;
    change(ini);
    return SaveAtomically(path, ini);
}

} // namespace

// Leading blanks and a sign are allowed, trailing text is not: " -12" gives -12, "12 " and "0x"
// give false. Digits stop at 0xFFFFFFFF, so the long long never overflows.
bool TryParseIniInteger(const std::string& text, int32_t& value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    // "$" and "0x" both select base 16 and must come after the sign, as in "-$1".
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > 0xFFFFFFFFLL) return false;
    }
    if (negative) v = -v;
    // Hexadecimal accepts the unsigned range and wraps it: "$FFFFFFFF" gives -1 and "-$1" also
    // gives -1, while decimal "4294967295" fails the check below.
    if (base == 16) {
        // Hexadecimal text may give the full 32-bit pattern ($FFFFFFFF is -1).
        if (v > 0xFFFFFFFFLL || v < INT32_MIN) return false;
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }
    if (v > INT32_MAX || v < INT32_MIN) return false;
    value = static_cast<int32_t>(v);
    return true;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return defaultValue;
    // Passing null as default tells an absent key apart from one whose value is empty; an empty
    // value is returned as "".
    const char* v = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return v ? std::string(v) : defaultValue;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return defaultValue;
    const char* v = ini.GetValue(section.c_str(), key.c_str(), nullptr);
    int32_t result;
    // A value that is present but not an integer, such as "yes", also gives the default.
    if (!v || !TryParseIniInteger(v, result)) return defaultValue;
    return result;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const {
    // Any nonzero integer reads as true, so "2" and "$FF" are true; the default passes through as
    // 1 or 0.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::Readable() const {
    Ini ini;
    // A missing file counts as readable, since reads then simply give their defaults.
    return Load(path_, ini) != LoadResult::Failed;
}

bool TIniFile::SectionExists(const std::string& section) const {
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return false;
    return ini.GetSection(section.c_str()) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return false;
    return ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return keys;
    Ini::TNamesDepend names;
    // GetAllKeys fails for an absent section, which yields an empty list.
    if (!ini.GetAllKeys(section.c_str(), names)) return keys;
    // The parser's own order is by name, so sorting by load order restores the order the file
    // lists them in.
    names.sort(Ini::Entry::LoadOrder());
    for (const auto& e : names)
        keys.emplace_back(e.pItem);
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> result;
    Ini ini;
    if (Load(path_, ini) != LoadResult::Ok) return result;
    Ini::TNamesDepend names;
    ini.GetAllSections(names);
    names.sort(Ini::Entry::LoadOrder());
    for (const auto& e : names)
        result.emplace_back(e.pItem);
    return result;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    return WriteStrings(section, {{key, value}});
}

bool TIniFile::WriteStrings(const std::string& section,
                            const std::vector<std::pair<std::string, std::string>>& values) {
    // All pairs are applied to one loaded copy and saved once; if the save fails, none of them is
    // stored.
    return Modify(path_, [&](Ini& ini) {
        for (const auto& [k, v] : values) {
            // Line breaks would split the value into lines of their own.
            std::string clean = v;
            // Each CR and LF becomes one space, so "a\r\nb" is stored as "a  b".
            for (char& c : clean)
                if (c == '\r' || c == '\n') c = ' ';
            ini.SetValue(section.c_str(), k.c_str(), clean.c_str());
        }
    });
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    // std::to_string writes plain decimal, which TryParseIniInteger reads back unchanged, e.g. -1
    // as "-1".
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool TIniFile::EraseSection(const std::string& section) {
    // A null key makes Delete remove the whole section with all its keys.
    return Modify(path_, [&](Ini& ini) { ini.Delete(section.c_str(), nullptr); });
}

bool TIniFile::DeleteKey(const std::string& section, const std::string& key) {
    return Modify(path_, [&](Ini& ini) { ini.Delete(section.c_str(), key.c_str()); });
}

} // namespace zarn
