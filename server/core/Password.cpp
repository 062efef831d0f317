// SPDX-License-Identifier: GPL-3.0-or-later
#include "Password.h"

namespace Password {

bool ConstantTimeEquals(std::string_view attempt, std::string_view secret)
{
    // Every byte of the attempt is compared against the secret, cycled; a length difference
    // is folded into the same accumulator, so no branch depends on the secret.
    volatile unsigned char difference = attempt.size() == secret.size() ? 0 : 1;
    if (secret.empty())
        return false;
    for (std::size_t i = 0; i < attempt.size(); ++i)
        difference = difference | static_cast<unsigned char>(attempt[i] ^ secret[i % secret.size()]);
    return difference == 0;
}

std::string FromFileText(std::string_view text)
{
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string Problem(std::string_view password)
{
    if (password.empty())
        return "the password is empty";
    if (password.find_first_of("\r\n") != std::string_view::npos)
        return "the password holds a line break";
    return {};
}

} // namespace Password
