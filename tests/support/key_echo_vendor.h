// A loopback model vendor that quotes the key it was sent in its answer, as some vendors do in
// their errors: what the app shows, keeps or logs must carry no part of it.
//
// Thread rule: as LoopbackServer's; the vendor answers on the server's own thread.
#pragma once

#include <string>
#include <vector>

#include "support/loopback_server.h"

namespace velta::testing {

// One way of quoting the key: a status and a body in which «{K}» stands for the key as the
// request carried it (its x-api-key header, else its bearer token) and «{J}» for that key with its
// slashes escaped as JSON may write them. Status 200 sends the body as an event stream.
struct KeyEchoRow {
  const char* name;
  int status;
  std::string body;
};

// How a whole run on the chat-completions wire meets the key: in a 400 and a 404 JSON error, a
// plain-text 500, and an error event inside a stream.
const std::vector<KeyEchoRow>& runKeyEchoRows();

// What may not be found anywhere: the key, its first twelve characters, its escaped spelling.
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
