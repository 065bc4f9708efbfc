// The engine's one exception type: the message is the text the user sees.
#pragma once

#include <stdexcept>
#include <string>

namespace zarn {

class FFmpegException : public std::runtime_error {
public:
    explicit FFmpegException(const std::string& message) : std::runtime_error(message) {}
};

// Inside a catch block: the text of the exception being handled.
inline std::string CurrentExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

} // namespace zarn
