#include "model/provider_error.h"

#include <cmath>

#include "model/json_coding.h"
#include "platform/text.h"

namespace velta {

namespace {

std::string tail(const std::optional<std::string>& message) { return message ? ": " + *message : ""; }

// Halves away from zero; nullopt when no whole number of seconds exists.
std::optional<long long> wholeSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  double rounded = std::round(seconds);
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return std::nullopt;
  return static_cast<long long>(rounded);
}

const std::string* stringMember(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

const std::string* nestedErrorMessage(const Json& object) {
  auto error = object.find("error");
  if (error == object.end() || !error->is_object()) return nullptr;
  return stringMember(*error, "message");
}

}  // namespace

ProviderError::ProviderError(Fields fields)
    : std::runtime_error(describe(fields)),
      kind_(fields.kind),
      provider_(fields.provider),
      retryAfter_(fields.retryAfter),
      status_(fields.status),
      message_(std::move(fields.message)),
      detail_(std::move(fields.detail)) {}

std::string ProviderError::describe(const Fields& f) {
  std::string name = f.provider ? std::string(providerDisplayName(*f.provider)) : std::string();
  switch (f.kind) {
    case Kind::invalidAPIKey:
      return "Invalid API key for " + name + ".";
    case Kind::rateLimited: {
      auto seconds = f.retryAfter ? wholeSeconds(*f.retryAfter) : std::nullopt;
      if (!seconds) return name + " rate limited — please retry shortly.";
      return name + " rate limited — retry in " + std::to_string(*seconds) + "s.";
    }
    case Kind::serverError:
      return name + " server error (" + std::to_string(f.status) + ")" + tail(f.message) + ".";
    case Kind::badRequest:
      return name + " rejected the request" + tail(f.message) + ".";
    case Kind::networkError:
      return "Network error: " + f.detail;
    case Kind::invalidResponse:
      return "Unexpected response from " + name + ": " + f.detail;
    case Kind::missingAPIKey:
      return "No API key configured for " + name + ". Add one in Settings → Providers & Keys.";
    case Kind::noModelAvailable:
      return "No model available for " + name + ".";
    case Kind::cancelled:
      return "Generation stopped.";
  }
  return {};
}

ProviderError ProviderError::invalidAPIKey(ProviderID provider) {
  return ProviderError({Kind::invalidAPIKey, provider});
}

ProviderError ProviderError::rateLimited(ProviderID provider, std::optional<double> retryAfter) {
  return ProviderError({Kind::rateLimited, provider, retryAfter});
}

ProviderError ProviderError::serverError(ProviderID provider, int status, std::optional<std::string> message) {
  return ProviderError({Kind::serverError, provider, std::nullopt, status, std::move(message)});
}

ProviderError ProviderError::badRequest(ProviderID provider, std::optional<std::string> message) {
  return ProviderError({Kind::badRequest, provider, std::nullopt, 0, std::move(message)});
}

ProviderError ProviderError::networkError(std::string underlying) {
  return ProviderError({Kind::networkError, std::nullopt, std::nullopt, 0, std::nullopt, std::move(underlying)});
}

ProviderError ProviderError::invalidResponse(ProviderID provider, std::string detail) {
  return ProviderError({Kind::invalidResponse, provider, std::nullopt, 0, std::nullopt, std::move(detail)});
}

ProviderError ProviderError::missingAPIKey(ProviderID provider) {
  return ProviderError({Kind::missingAPIKey, provider});
}

ProviderError ProviderError::noModelAvailable(ProviderID provider) {
  return ProviderError({Kind::noModelAvailable, provider});
}

ProviderError ProviderError::cancelled() { return ProviderError({Kind::cancelled}); }

ProviderError ProviderError::redacting(std::string_view apiKey) const {
  if (apiKey.empty()) return *this;
  std::optional<std::string> message;
  if (message_) message = redactingSecret(*message_, apiKey);
  return ProviderError({kind_, provider_, retryAfter_, status_, std::move(message), redactingSecret(detail_, apiKey)});
}

ProviderError ProviderError::from(int status, std::string_view body, ProviderID provider) {
  auto message = extractMessage(body);
  switch (status) {
    case 401:
    case 403:
      return invalidAPIKey(provider);
    case 429:
      return rateLimited(provider);
    case 400:
    case 404:
    case 422:
      return badRequest(provider, std::move(message));
    default:
      return serverError(provider, status, std::move(message));
  }
}

std::optional<std::string> ProviderError::extractMessage(std::string_view body) {
  Json json = Json::parse(body, nullptr, false);
  if (!json.is_discarded()) {
    if (json.is_object()) {
      if (const auto* text = nestedErrorMessage(json)) return *text;
      if (const auto* text = stringMember(json, "error")) return *text;
      if (const auto* text = stringMember(json, "message")) return *text;
      if (const auto* text = stringMember(json, "detail")) return *text;
    } else if (json.is_array() && !json.empty() && json.front().is_object()) {
      if (const auto* text = nestedErrorMessage(json.front())) return *text;
    }
  }
  // Cut before a character the limit would split, so a text in any script keeps its message.
  size_t cut = std::min<size_t>(body.size(), 300);
  for (size_t back = 0; back < 3 && cut > 0 && cut < body.size() && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  std::string_view head = body.substr(0, cut);
  if (!isValidUtf8(head)) return std::nullopt;
  return std::string(head);
}

}  // namespace velta
