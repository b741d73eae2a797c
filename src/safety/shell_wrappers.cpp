#include "safety/shell_wrappers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <cstdint>
#include <string_view>

#include "safety/shell_lexer.h"
#include "safety/shell_words.h"
#include "safety/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// How a command that only runs another command takes its own arguments.
struct WrapperSpec {
  std::string_view name;
  std::string_view lettersWithValue;     // short options whose value is attached or the next word
  std::string_view longWithValue;        // long options («--name») whose value may be the next word
  std::string_view lettersAttachedOnly;  // short options whose value, if any, is attached
  size_t operandsBeforeCommand = 0;      // timeout's duration, taskset's mask, chrt's priority
};

// Commands that only run another command, with the options that take values.
constexpr std::array<WrapperSpec, 17> kWrappers{{
    {"env", "uCS", " unset chdir split-string ", "", 0},
    {"nohup", "", "", "", 0},
    {"time", "fo", " format output ", "", 0},
    {"nice", "n", " adjustment ", "", 0},
    {"command", "", "", "", 0},
    {"builtin", "", "", "", 0},
    {"xargs", "adEILnPs", " arg-file delimiter max-lines max-args max-procs max-chars process-slot-var ", "eil", 0},
    {"caffeinate", "tw", "", "", 0},
    {"stdbuf", "ioe", " input output error ", "", 0},
    {"exec", "a", "", "", 0},
    {"timeout", "sk", " signal kill-after ", "", 1},
    {"setsid", "", "", "", 0},
    {"ionice", "cnpPu", " class classdata pid pgid uid ", "", 0},
    {"taskset", "", "", "", 1},
    {"chrt", "TPD", " sched-runtime sched-period sched-deadline ", "", 1},
    {"busybox", "", "", "", 0},
    {"nocache", "", "", "", 0},
}};

// Words before a command that only steer how it runs.
constexpr std::array<std::string_view, 10> kKeywordsBeforeCommand{
    "!", "if", "then", "elif", "else", "do", "while", "until", "{", "coproc"};
// Words that close a compound command; alone they run nothing.
constexpr std::array<std::string_view, 5> kClosingWords{"fi", "done", "esac", "}", "))"};

const WrapperSpec* wrapperSpec(std::string_view name) {
  static const std::unordered_map<std::string_view, const WrapperSpec*> byName = [] {
    std::unordered_map<std::string_view, const WrapperSpec*> map;
    for (const auto& spec : kWrappers) map.emplace(spec.name, &spec);
    return map;
  }();
  auto found = byName.find(name);
  return found == byName.end() ? nullptr : found->second;
}

template <size_t N>
bool isOneOf(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A letter, a digit in the wide sense, or a combining mark (which extends the letter before it).
bool isNameCharacter(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// The assigned name, when the word is a variable assignment.
std::optional<std::string_view> assignedName(std::string_view word) {
  size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0 || word[0] == '-') return std::nullopt;
  std::string_view name = word.substr(0, equals);
  if (name.ends_with('+')) name.remove_suffix(1);  // «PATH+=…» appends
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  int32_t i = 0;
  const auto end = int32_t(name.size());
  if (end == 0) return std::nullopt;
  while (i < end) {
    UChar32 c;
    U8_NEXT(bytes, i, end, c);
    if (c < 0 || !isNameCharacter(c)) return std::nullopt;
  }
  return name;
}

bool longTakesValue(const WrapperSpec& spec, std::string_view option) {
  return listsWord(spec.longWithValue, option);
}

class Peeler {
 public:
  explicit Peeler(std::vector<std::string> words) : words_(std::move(words)) {}

  PeeledCommand run() {
    while (at_ < words_.size()) {
      std::string& word = words_[at_];
      if (auto name = assignedName(word)) {
        result_.assignedNames.emplace_back(*name);
        ++at_;
      } else if (word.starts_with('(')) {
        // A subshell or arithmetic opener; what follows it is the command word.
        word.erase(0, word.find_first_not_of('('));
        if (word.empty()) ++at_;
        openedAt_ = at_;
      } else if (isOneOf(word, kKeywordsBeforeCommand) || isOneOf(word, kClosingWords)) {
        ++at_;
      } else if (word == "for" || word == "select") {
        at_ = words_.size();  // a loop head: it only assigns its variable
      } else if (word == "case") {
        at_ += 2;  // «case WORD»
        if (at_ < words_.size() && words_[at_] == "in") ++at_;
      } else if (word == "function") {
        at_ += 2;  // «function NAME»
      } else if (isFunctionHead(word) || (at_ != openedAt_ && isCasePattern(word))) {
        ++at_;
      } else if (const WrapperSpec* spec = wrapperSpec(commandName(word)); spec && !actsOnAProcess(*spec)) {
        ++at_;
        wrapperArguments(*spec);
      } else {
        break;
      }
    }
    words_.erase(words_.begin(), words_.begin() + ptrdiff_t(std::min(at_, words_.size())));
    dropUnopenedClosers();
    result_.words = std::move(words_);
    return std::move(result_);
  }

 private:
  static bool isFunctionHead(std::string_view word) { return word.size() > 2 && word.ends_with("()"); }

  // «taskset -p», «chrt -p» and «ionice -p» change a running process and run no command.
  bool actsOnAProcess(const WrapperSpec& spec) const {
    if (spec.name != "taskset" && spec.name != "chrt" && spec.name != "ionice") return false;
    for (size_t k = at_ + 1; k < words_.size() && words_[k].starts_with('-'); ++k) {
      const std::string& option = words_[k];
      if (option == "--pid" || (!option.starts_with("--") && option.find('p') != std::string::npos)) return true;
    }
    return false;
  }

  // «a)» or «*.txt)» begins a case branch; a lone ")" closes a subshell.
  static bool isCasePattern(std::string_view word) {
    return word.ends_with(')') && word.find('(') == std::string_view::npos;
  }

  void dropUnopenedClosers() {
    if (words_.empty()) return;
    std::string& last = words_.back();
    auto opened = std::count(last.begin(), last.end(), '(');
    auto closed = std::count(last.begin(), last.end(), ')');
    if (closed <= opened || !last.ends_with(')')) return;
    while (closed > opened && last.ends_with(')')) {
      last.pop_back();
      --closed;
    }
    if (last.empty()) words_.pop_back();
  }

  // The options of one wrapper, their values, and its operands before the command.
  void wrapperArguments(const WrapperSpec& spec) {
    if (spec.name == "xargs") result_.argumentsFromInput = true;
    while (at_ < words_.size()) {
      const std::string word = words_[at_];
      if (word == "--") {
        ++at_;
        break;
      }
      if (!word.starts_with('-') || word == "-") {
        if (word == "-" && spec.name == "env") {  // «env -» clears the environment
          ++at_;
          continue;
        }
        break;
      }
      ++at_;
      if (word.starts_with("--")) {
        size_t equals = word.find('=');
        std::string_view option = std::string_view(word).substr(2, equals == std::string::npos ? equals : equals - 2);
        std::optional<std::string> value;
        if (equals != std::string::npos) {
          value = word.substr(equals + 1);
        } else if (longTakesValue(spec, option) && at_ < words_.size()) {
          value = words_[at_++];
        }
        if (value) optionValue(spec, option == "chdir" ? 'C' : option == "split-string" ? 'S' : 0, *value);
        continue;
      }
      shortOptions(spec, std::string_view(word).substr(1));
    }
    for (size_t k = 0; k < spec.operandsBeforeCommand && at_ < words_.size(); ++k) ++at_;
  }

  void shortOptions(const WrapperSpec& spec, std::string_view letters) {
    for (size_t k = 0; k < letters.size(); ++k) {
      const char letter = letters[k];
      bool attachedOnly = spec.lettersAttachedOnly.find(letter) != std::string_view::npos;
      if (spec.lettersWithValue.find(letter) == std::string_view::npos && !attachedOnly) continue;
      if (k + 1 < letters.size()) {
        optionValue(spec, letter, std::string(letters.substr(k + 1)));
      } else if (!attachedOnly && at_ < words_.size()) {
        optionValue(spec, letter, words_[at_++]);
      }
      return;
    }
  }

  void optionValue(const WrapperSpec& spec, char letter, const std::string& value) {
    if (spec.name != "env") return;
    if (letter == 'C') {
      result_.folder = value;
    } else if (letter == 'S' && ++splits_ <= kMostSplits) {
      // «env -S 'rm -rf' ~»: the string is split into words that come before the rest.
      auto split = scanSimpleCommand(value).words;
      words_.insert(words_.begin() + ptrdiff_t(at_), split.begin(), split.end());
    }
  }

  std::vector<std::string> words_;
  size_t at_ = 0;
  size_t openedAt_ = SIZE_MAX;  // the word a "(" was stripped from: «(ls)» is no case pattern
  // «env -S» strings split into words so far; past the most, a string stays one word.
  static constexpr int kMostSplits = 8;
  int splits_ = 0;
  PeeledCommand result_;
};

}  // namespace

PeeledCommand peelCommand(std::vector<std::string> words) { return Peeler(std::move(words)).run(); }

std::vector<std::string> stripWrappers(std::vector<std::string> words) {
  return peelCommand(std::move(words)).words;
}

}  // namespace velta::ShellCommandAnalyzer
