// The text rules of the provider sweep's notes: excerpts of outside text, the one-line
// description of a failed request (its key redacted by sanitized() of platform/text.h), and the
// escaping of control characters before a note reaches the terminal.
// Pure functions; safe from any thread.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace velta::VerifyHarness {

// Thrown by a reply collection whose deadline passed first.
struct VerifyTimeout {};

// Line feeds become spaces; 81 characters or more are cut to 80 followed by "…".
std::string excerpt(std::string_view text);

// The note text of a failed request: "timed out after 90s" for a VerifyTimeout; a
// ProviderError's text (a bad request that names a model it cannot use gets the prefix
// "model id rejected by API — "); any other error's description. Sanitized; line feeds become
// spaces; 221 characters or more are cut to 220 followed by "…".
std::string describe(const std::exception_ptr& error, std::string_view apiKey);

// True when `text` contains `part`, compared without regard to case in the user's locale.
bool containsIgnoringCase(std::string_view text, std::string_view part);

// Control characters (C0, DEL, C1) written as "\u{XX}", so outside text cannot drive a terminal.
std::string escapedForTerminal(std::string_view text);

}  // namespace velta::VerifyHarness
