// SPDX-License-Identifier: GPL-3.0-or-later
#include "ErrorExplanations.h"

namespace {

/// The text between after and the first of the characters in until that follows it; empty
/// when after is not in text.
std::string_view Between(std::string_view text, std::string_view after, std::string_view until)
{
    const std::size_t from = text.find(after);
    if (from == std::string_view::npos)
        return {};
    const std::size_t start = from + after.size();
    const std::size_t end = text.find_first_of(until, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

void Fill(std::string& text, std::string_view blank, std::string_view value)
{
    for (std::size_t at = text.find(blank); at != std::string::npos; at = text.find(blank, at + value.size()))
        text.replace(at, blank.size(), value);
}

} // namespace

std::string ExplainError(std::string_view errorText, const ErrorContext& context)
{
    for (const ErrorExplanation& entry : ErrorExplanations) {
        if (entry.Prefix ? errorText.substr(0, entry.Text.size()) != entry.Text : errorText != entry.Text)
            continue;
        std::string meaning(entry.Meaning);
        Fill(meaning, "{host}", context.Host);
        Fill(meaning, "{port}", std::to_string(context.Port));
        Fill(meaning, "{interface}", context.Interface);
        // "... has changed (SHA-256 SEEN, pinned PINNED); ...", "... (SHA-256 SEEN); ..."
        Fill(meaning, "{seen}", Between(errorText, "SHA-256 ", ",)"));
        Fill(meaning, "{pinned}", Between(errorText, "pinned ", ")"));
        return meaning;
    }
    return {};
}
