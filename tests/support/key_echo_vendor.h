// A loopback model vendor that quotes the key it was sent in its answer, as some vendors do in
// their errors: what the app shows, keeps or logs must carry no part of it.
//
// Thread rule: as LoopbackServer's; the vendor answers on the server's own thread.
#pragma once

#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace velta::testing {

// One way of quoting the key: a status and a body in which marks stand for the key as the
// request carried it (its x-api-key header, else its bearer token), each spelt another way:
//   {K} as it is              {J} its slashes escaped as JSON may write them
//   {P} percent-encoded, in lower case          {B} base64 of ":" and the key (HTTP Basic)
//   {U} URL-safe base64 of the key              {C} its first 20 characters, the rest cut off
//   {M} 10 characters from its middle           {E} its last 10 characters
// Status 200 sends the body as an event stream.
struct KeyEchoRow {
  const char* name;
  int status;
  std::string body;
};

// How a whole run on the chat-completions wire meets the key: in 400, 404 and 422 JSON errors, in
// plain-text 500 and 503 errors, and in error events inside a stream, in every spelling above.
const std::vector<KeyEchoRow>& runKeyEchoRows();

// `body` with the marks above replaced by the spellings of `key`.
std::string withKeySpelt(std::string body, const std::string& key);

// What may not be found anywhere: the key in each spelling above, and 8 characters of its
// middle (a run a vendor could show in any way the key is cut).
std::vector<std::string> keySpellings(const std::string& key);

class KeyEchoingVendor {
 public:
  // `leadingTurns`: event streams answered one a request, in order, before the vendor echoes.
  explicit KeyEchoingVendor(KeyEchoRow row, std::vector<std::string> leadingTurns = {});

  // "http://127.0.0.1:<port>", without a trailing slash.
  std::string baseURL() const { return server_.baseURL(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

 private:
  LoopbackServer server_;
};

}  // namespace velta::testing
