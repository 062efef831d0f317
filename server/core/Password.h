// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

/// The server's password: how it is read from a file and how a login attempt is compared.
namespace Password {

/// True when attempt equals secret. The time taken depends on the length of the attempt only,
/// never on where the two differ nor on the secret's length.
bool ConstantTimeEquals(std::string_view attempt, std::string_view secret);

/// The password held by a password file's text: the text without one trailing line end
/// ("\n" or "\r\n"); everything else, blanks included, belongs to the password.
std::string FromFileText(std::string_view text);

/// Why this password cannot be used, or an empty text when it can: it must not be empty and
/// must not hold CR or LF, which would end the login line early.
std::string Problem(std::string_view password);

} // namespace Password
