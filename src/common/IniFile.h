// Access to the program's INI files (settings and format definitions).
//
// Every call opens the file by path, does its one read or write and closes it:
// nothing is cached, so two objects on the same path always agree. Section and
// key names match without regard to letter case. Writes go to a temporary file
// that is renamed over the old one, so a crash never leaves half a file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// Integer text as the settings understand it: decimal, or hexadecimal with a
// leading "$" or "0x"; optional sign; must fit 32 bits. False for anything else.
bool TryParseIniInteger(const std::string& text, int32_t& value);

class TIniFile {
public:
    explicit TIniFile(std::string path) : path_(std::move(path)) {}

    const std::string& FileName() const { return path_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    int32_t ReadInteger(const std::string& section, const std::string& key, int32_t defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // False when the file is there but cannot be read: every read then gives its default.
    bool Readable() const;

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // Key names of a section, in file order.
    std::vector<std::string> ReadSection(const std::string& section) const;
    std::vector<std::string> ReadSections() const;

    // Writes return false (and change nothing) when the file cannot be read
    // or the new content cannot be stored; a missing file is created.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);
    // Several keys of one section in one write (one open, one rename).
    bool WriteStrings(const std::string& section,
                      const std::vector<std::pair<std::string, std::string>>& values);
    bool EraseSection(const std::string& section);
    bool DeleteKey(const std::string& section, const std::string& key);

private:
    std::string path_;
};

} // namespace zarn
