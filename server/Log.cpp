#include "Log.h"

#include <cerrno>
#include <unistd.h>

namespace Log {

void Line(std::string_view message)
{
    std::string line;
    line.reserve(message.size() + 12);
    line += "sorvaned: ";
    line += message;
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere to log to; the server keeps running
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string Printable(std::string_view text, std::size_t maxBytes)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string result;
    for (unsigned char c : text) {
        if (result.size() >= maxBytes) {
            result += "...";
            break;
        }
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            result += static_cast<char>(c);
        } else {
            result += "\\x";
            result += Hex[c >> 4];
            result += Hex[c & 0xf];
        }
    }
    return result;
}

} // namespace Log
