// ProviderError: every failure of a provider call, as one exception type whose what() is the
// text shown to the user ("Invalid API key for Anthropic.", "Generation stopped.", ...).
// `from(status, body, provider)` is the one mapping from a failed HTTP response to an error.
// An immutable value; safe to copy and throw across threads.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/provider_id.h"

namespace velta {

class ProviderError : public std::runtime_error {
 public:
  enum class Kind {
    invalidAPIKey,
    rateLimited,
    serverError,
    badRequest,
    networkError,
    invalidResponse,
    missingAPIKey,
    noModelAvailable,
    cancelled,
  };

  static ProviderError invalidAPIKey(ProviderID provider);
  // `retryAfter` in seconds, when the provider gave one.
  static ProviderError rateLimited(ProviderID provider, std::optional<double> retryAfter = std::nullopt);
  static ProviderError serverError(ProviderID provider, int status, std::optional<std::string> message);
  static ProviderError badRequest(ProviderID provider, std::optional<std::string> message);
  // `underlying` is the description of the transport's own error.
  static ProviderError networkError(std::string underlying);
  static ProviderError invalidResponse(ProviderID provider, std::string detail);
  static ProviderError missingAPIKey(ProviderID provider);
  static ProviderError noModelAvailable(ProviderID provider);
  static ProviderError cancelled();

  // The error for a response whose status lies outside 200-299: 401/403 invalid key, 429 rate
  // limited (no delay), 400/404/422 bad request, anything else a server error; the message is
  // taken from the body.
  static ProviderError from(int status, std::string_view body, ProviderID provider);

  // The same error with `apiKey` redacted from its message and detail (redactingSecret() of
  // platform/text.h): a vendor that echoes the request's key in its error cannot have it shown,
  // stored or logged. An empty key changes nothing.
  ProviderError redacting(std::string_view apiKey) const;

  Kind kind() const { return kind_; }
  // Absent for networkError and cancelled only.
  std::optional<ProviderID> provider() const { return provider_; }
  std::optional<double> retryAfter() const { return retryAfter_; }
  int status() const { return status_; }  // serverError only; 0 otherwise
  // The body message of serverError and badRequest; absent and empty differ.
  const std::optional<std::string>& message() const { return message_; }
  // invalidResponse's detail, or networkError's underlying description.
  const std::string& detail() const { return detail_; }

  friend bool operator==(const ProviderError& a, const ProviderError& b) {
    return a.kind_ == b.kind_ && a.provider_ == b.provider_ && a.retryAfter_ == b.retryAfter_ &&
           a.status_ == b.status_ && a.message_ == b.message_ && a.detail_ == b.detail_;
  }

 private:
  struct Fields {
    Kind kind;
    std::optional<ProviderID> provider;
    std::optional<double> retryAfter;
    int status = 0;
    std::optional<std::string> message;
    std::string detail;
  };
  explicit ProviderError(Fields fields);
  static std::string describe(const Fields& fields);

  // The message an error body carries: error.message, error, message or detail of an object;
  // error.message of an array's first element; else the body's first 300 bytes when they are
  // valid UTF-8.
  static std::optional<std::string> extractMessage(std::string_view body);

  Kind kind_;
  std::optional<ProviderID> provider_;
  std::optional<double> retryAfter_;
  int status_;
  std::optional<std::string> message_;
  std::string detail_;
};

}  // namespace velta
