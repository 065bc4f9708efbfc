/*
 * Decides, for each catalogue format, whether the installed definition file's section can be used
 * as it stands, by comparing it with the same section parsed from the built-in text. ParseSections
 * feeds both sides, SectionUsable applies the test, and DamagedFormatSections collects the failing
 * codes. TFormatFileGuard::Check runs this test and, when any code fails, writes a temporary file
 * that merges the usable installed sections with the built-in replacements. The guard owns that
 * file until the next Check or its destruction.
 */
#include "profiles/FormatFile.h"

#include "common/TextUtils.h"
#include "profiles/FormatCatalogue.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

namespace zarn {

namespace {

struct TSectionText {
    std::string Name;
    std::vector<std::string> Lines;            // as written, header excluded
    std::map<std::string, std::string> Values; // lower-case keys
    // Only the parser's final step clears this flag, and SectionUsable rejects such a section
    // whatever its keys.
    bool Complete = true;                      // false for a last section the file's end cuts off
};

std::string Trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Sections by lower-case name, in file order. The parser is deliberately
// forgiving: whatever does not look like a section or a key is skipped.
std::vector<TSectionText> ParseSections(const std::string& text) {
    std::vector<TSectionText> sections;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trimmed(line);
        // A header needs at least one character between the brackets; the name keeps its case, and
        // lookups lower-case it.
        if (t.size() > 2 && t.front() == '[' && t.back() == ']') {
            sections.push_back({t.substr(1, t.size() - 2), {}, {}, true});
            continue;
        }
        // Lines before the first header, blank lines and ';' comments are dropped, so they are
        // absent from Lines and from any merged copy.
        if (sections.empty() || t.empty() || t[0] == ';') continue;
        sections.back().Lines.push_back(line);
        size_t eq = t.find('=');
        // A line starting with '=' gives no key; a repeated key overwrites the earlier value,
        // while both lines stay in Lines.
        if (eq != std::string::npos && eq > 0)
            sections.back().Values[LowerCase(Trimmed(t.substr(0, eq)))] = Trimmed(t.substr(eq + 1));
    }
    // A file cut short ends inside its last section.
    if (!sections.empty() && !text.empty() && text.back() != '\n') sections.back().Complete = false;
    return sections;
}

// Names match without regard to case, and the first match in file order wins.
const TSectionText* FindSection(const std::vector<TSectionText>& sections, const std::string& name) {
    std::string lower = LowerCase(name);
    for (const TSectionText& s : sections)
        if (LowerCase(s.Name) == lower) return &s;
    return nullptr;
}

const std::vector<TSectionText>& BuiltinSections() {
    // The built-in text is parsed once, on the first call, and the result is shared by every later
    // call.
    static const std::vector<TSectionText> sections = ParseSections(BuiltinFormatDefinitions());
    return sections;
}

bool SectionUsable(const TSectionText& s, const TSectionText& builtin, const std::set<std::string>& formats,
                   const std::set<std::string>& exts) {
    // Every key that the built-in section has must be present, and it must be non-empty wherever
    // the built-in value is non-empty; keys beyond those are allowed.
    if (!s.Complete) return false;
    for (const auto& [key, value] : builtin.Values) {
        auto it = s.Values.find(key);
        if (it == s.Values.end() || (it->second.empty() && !value.empty())) return false;
    }
    auto format = s.Values.find("format");
    auto ext = s.Values.find("fileext");
    // Format and FileExt are checked against the words of all built-in sections, not only this
    // format's, ignoring case.
    return format != s.Values.end() && formats.count(LowerCase(format->second)) && ext != s.Values.end() &&
           exts.count(LowerCase(ext->second));
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    // Opened in binary mode so the text keeps its bytes, including any '\r'; false when the file
    // cannot be opened or the read sets badbit.
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    text = s.str();
    return !f.bad();
}

} // namespace

// For empty text, every code that has a built-in section is reported; codes without one are never
// reported, since there is nothing to replace them with.
std::vector<int32_t> DamagedFormatSections(const std::string& text) {
    const std::vector<TSectionText>& builtin = BuiltinSections();
    std::set<std::string> formats, exts;
    for (const TSectionText& b : builtin) {
        if (auto it = b.Values.find("format"); it != b.Values.end()) formats.insert(LowerCase(it->second));
        if (auto it = b.Values.find("fileext"); it != b.Values.end()) exts.insert(LowerCase(it->second));
    }
    const std::vector<TSectionText> sections = ParseSections(text);
    std::vector<int32_t> damaged;
    for (int32_t code : FormatCatalogue::AllFormatCodes()) {
        const std::string name = FormatSectionName(code);
        const TSectionText* b = FindSection(builtin, name);
        if (!b) continue; // nothing better to offer
        const TSectionText* s = FindSection(sections, name);
        if (!s || !SectionUsable(*s, *b, formats, exts)) damaged.push_back(code);
    }
    return damaged;
}

TFormatFileGuard::~TFormatFileGuard() {
    RemoveCopy();
}

void TFormatFileGuard::RemoveCopy() {
    if (!copy_.empty()) ::unlink(copy_.c_str());
    copy_.clear();
}

bool TFormatFileGuard::Check(const std::string& installedPath) {
    // An earlier copy is unlinked first, so repeated checks leave at most one temporary file.
    RemoveCopy();
    path_ = installedPath;
    warning_.clear();
    std::string text;
    const bool readable = ReadWholeFile(installedPath, text);
    // errno is saved at once, before later library calls can change it, for the "cannot be read"
    // message.
    const int readErrno = errno;
    // An unreadable file is treated as empty text, so every format with a built-in section is
    // replaced.
    if (!readable) text.clear();
    replaced_ = DamagedFormatSections(text);
    // Nothing damaged: path_ stays the installed file and the warning stays empty.
    if (replaced_.empty()) return true;

    // The private copy: the installed file's usable sections, then the built-in
    // ones in place of the damaged.
    std::set<std::string> damagedNames;
    for (int32_t code : replaced_)
        damagedNames.insert(LowerCase(FormatSectionName(code)));
    std::string merged;
    for (const TSectionText& s : ParseSections(text)) {
        // Damaged sections are left out here so that each name appears only once, from the
        // built-in text below.
        if (damagedNames.count(LowerCase(s.Name))) continue;
        merged += "[" + s.Name + "]\n";
        for (const std::string& line : s.Lines)
            merged += line + "\n";
        merged += "\n";
    }
    for (int32_t code : replaced_) {
        // b is never null: DamagedFormatSections lists only codes that have a built-in section.
        const TSectionText* b = FindSection(BuiltinSections(), FormatSectionName(code));
        merged += "[" + b->Name + "]\n";
        for (const std::string& line : b->Lines)
            merged += line + "\n";
        merged += "\n";
    }

    const std::string what =
        !readable ? "cannot be read (" + std::string(std::strerror(readErrno)) + ")"
        : replaced_.size() == FormatCatalogue::AllFormatCodes().size()
            ? "has no usable format definition"
            : "has " + std::to_string(replaced_.size()) + " missing or damaged format definitions";
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/zarndvdformat-XXXXXX";
    // mkstemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
    // than the string's data.
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    bool ok = fd >= 0;
    const char* p = merged.data();
    size_t left = merged.size();
    // The loop resumes after partial writes and retries after EINTR; a write of 0 counts as
    // failure so it cannot spin.
    while (ok && left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // A failing close also counts, since the written data may not have reached the file.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        const std::string reason = std::strerror(errno);
        // On failure the partial copy is removed, path_ stays the installed file and copy_ stays
        // empty, while replaced_ still lists the damaged codes.
        if (fd >= 0) ::unlink(buf.data());
        warning_ = "The format file " + installedPath + " " + what +
                   ", and the built-in definitions cannot be served: " + reason;
        return false;
    }
    // From here the guard owns the copy, and RemoveCopy unlinks it.
    copy_ = buf.data();
    path_ = copy_;
    warning_ = "The format file " + installedPath + " " + what +
               "; those formats are converted with the definitions the program was built with.";
    return true;
}

} // namespace zarn
