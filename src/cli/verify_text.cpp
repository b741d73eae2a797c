#include "cli/verify_text.h"

#include <array>
#include <cstdio>

#include "model/provider_error.h"
#include "platform/text.h"

namespace velta::VerifyHarness {

namespace {

// The first `limit` characters followed by "…" when the text has more than `limit`.
std::string cut(std::string text, size_t limit) {
  if (graphemeCount(text) <= limit) return text;
  return graphemePrefix(text, limit) + "…";
}

// Texts of a bad request that says the model itself is the problem.
bool rejectsTheModel(const std::optional<std::string>& message) {
  static constexpr std::array<std::string_view, 7> kHints{"not",          "exist",    "found", "invalid",
                                                          "decommission", "deprecat", "access"};
  std::string lower = lowercased(message.value_or(""), CaseRules::userLocale);
  if (lower.find("model") == std::string::npos) return false;
  for (auto hint : kHints) {
    if (lower.find(hint) != std::string::npos) return true;
  }
  return false;
}

std::string rawDescription(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ProviderError& e) {
    std::string text = e.what();
    if (e.kind() == ProviderError::Kind::badRequest && rejectsTheModel(e.message())) {
      return "model id rejected by API — " + text;
    }
    return text;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

std::string excerpt(std::string_view text) { return cut(replacingAll(std::string(text), "\n", " "), 80); }

std::string describe(const std::exception_ptr& error, std::string_view apiKey) {
  try {
    std::rethrow_exception(error);
  } catch (const VerifyTimeout&) {
    return "timed out after 90s";
  } catch (...) {
  }
  return cut(replacingAll(sanitized(rawDescription(error), apiKey), "\n", " "), 220);
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  return lowercased(text, CaseRules::userLocale).find(lowercased(part, CaseRules::userLocale)) != std::string::npos;
}

std::string escapedForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape = [&out](unsigned code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%02X}", code);
    out += buffer;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
    } else {
      out += char(byte);
    }
  }
  return out;
}

}  // namespace velta::VerifyHarness
