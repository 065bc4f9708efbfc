// Which format definitions a run reads: the installed zarndvdformat.ini, or,
// for the formats whose section there is missing or damaged, the definitions
// the program was built with. A damaged file must never turn a video format
// into a file with sound only or into another container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarn {

// The text of data/zarndvdformat.ini as it was at build time.
const char* BuiltinFormatDefinitions();

// Codes of the catalogue whose section in the format file text `text` cannot be
// used as it stands: missing, without one of the keys the built-in section has,
// with a container or extension word no shipped format uses, or cut off by the
// end of the file.
std::vector<int32_t> DamagedFormatSections(const std::string& text);

// Holds the definitions a run reads. When the installed file is whole, Path()
// is that file; otherwise it is a private copy (removed with this object) in
// which the damaged sections are the built-in ones.
class TFormatFileGuard {
public:
    TFormatFileGuard() = default;
    TFormatFileGuard(const TFormatFileGuard&) = delete;
    TFormatFileGuard& operator=(const TFormatFileGuard&) = delete;
    ~TFormatFileGuard();

    // Checks `installedPath` afresh. False when a private copy was needed but
    // could not be written (Warning() says why; Path() is then the installed file).
    bool Check(const std::string& installedPath);
    const std::string& Path() const { return path_; }
    // The formats served from the built-in definitions by the last Check.
    const std::vector<int32_t>& Replaced() const { return replaced_; }
    // "" when the installed file was used whole; else a line for the log that
    // names the file and what was done.
    const std::string& Warning() const { return warning_; }

private:
    void RemoveCopy();

    std::string path_;
    std::string copy_;
    std::vector<int32_t> replaced_;
    std::string warning_;
};

} // namespace zarn
