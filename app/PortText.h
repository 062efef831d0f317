// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

/// Reads a TCP port as the user typed it: optional leading blanks, an optional sign, then either
/// decimal digits or hexadecimal digits introduced by "$" or "0x"; nothing may follow. Returns the
/// port when the text is such a number from 1 to 65535, else nothing.
std::optional<int> ParsePortText(const QString& text);
