// Standard base64 (RFC 4648 alphabet, "=" padding), the form byte strings take in JSON.
// Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velta {

std::string base64Encode(std::string_view bytes);

// Strict: length a multiple of 4, only alphabet characters, padding only at the end.
// nullopt for anything else (white space included).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velta
