// Option names kept in one text, separated and surrounded by spaces (" output file "), as the
// gate's command tables list them. Pure functions; safe from any thread.
#pragma once

#include <algorithm>
#include <string_view>

namespace velta::ShellCommandAnalyzer {

// Whether `list` holds `word` as one of its space-separated entries (the first and last count
// too, with or without a space around them). A word with a space is none: «"rm mv"» is not two.
inline bool listsWord(std::string_view list, std::string_view word) {
  if (word.empty() || word.find(' ') != std::string_view::npos) return false;
  for (size_t at = list.find(word); at != std::string_view::npos; at = list.find(word, at + 1)) {
    bool startsEntry = at == 0 || list[at - 1] == ' ';
    bool endsEntry = at + word.size() == list.size() || list[at + word.size()] == ' ';
    if (startsEntry && endsEntry) return true;
  }
  return false;
}

// Calls `each` with every entry of `list`, in order.
template <class Each>
void forEachListedWord(std::string_view list, Each&& each) {
  for (size_t at = list.find_first_not_of(' '); at != std::string_view::npos; at = list.find_first_not_of(' ', at)) {
    const size_t end = std::min(list.find(' ', at), list.size());
    each(list.substr(at, end - at));
    at = end;
  }
}

}  // namespace velta::ShellCommandAnalyzer
