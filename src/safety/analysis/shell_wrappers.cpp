#include "safety/analysis/shell_wrappers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "safety/programs/command_options.h"
#include "safety/programs/program_rows.h"
#include "safety/shell/shell_lexer.h"
#include "safety/shell/shell_words.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// Words before a command that only steer how it runs.
constexpr auto kKeywordsBeforeCommand = std::to_array<std::string_view>({
    "!", "if", "then", "elif", "else", "do", "while", "until", "{", "coproc"});
// Words that close a compound command; alone they run nothing.
constexpr auto kClosingWords = std::to_array<std::string_view>({"fi", "done", "esac", "}", "))"});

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

class Peeler {
 public:
  Peeler(std::vector<std::string> words, bool afterOperator)
      : words_(std::move(words)), afterOperator_(afterOperator) {}

  PeeledCommand run() {
    while (at_ < words_.size()) {
      std::string& word = words_[at_];
      if (auto name = assignedName(word)) {
        result_.assignedNames.emplace_back(*name);
        result_.assignments.push_back(word);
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
      } else if (isFunctionHead(word) || (!afterOperator_ && at_ != openedAt_ && isCasePattern(word))) {
        ++at_;
      } else if (std::string name = commandName(word); hasRole(name, Role::wrapper) && !actsOnAProcess(name)) {
        ++at_;
        wrapperArguments(name);
      } else {
        break;
      }
    }
    words_.erase(words_.begin(), words_.begin() + ptrdiff_t(std::min(at_, words_.size())));
    // «( (rm -rf .velta) )»: a closer that stood alone leaves the word before it last, which may
    // close a subshell too.
    while (!words_.empty() && dropUnopenedCloser()) {
    }
    result_.words = std::move(words_);
    return std::move(result_);
  }

 private:
  static bool isFunctionHead(std::string_view word) { return word.size() > 2 && word.ends_with("()"); }

  // «taskset -p», «chrt -p» and «ionice -p» change a running process and run no command;
  // «time -o FILE» writes a file of its own. Either is judged as itself.
  bool actsOnAProcess(std::string_view name) const {
    if (name != "taskset" && name != "chrt" && name != "ionice" && name != "time") return false;
    OptionReader reader(optionSpec(name), words_, at_ + 1);
    for (auto argument = reader.next(); argument && argument->isOption(); argument = reader.next()) {
      if (name == "time" && (argument->letter == 'o' || argument->longName == "output")) return true;
      if (name != "time" && (argument->letter == 'p' || argument->longName == "pid")) return true;
    }
    return false;
  }

  // «a)» or «*.txt)» begins a case branch; a lone ")" closes a subshell.
  static bool isCasePattern(std::string_view word) {
    return word.ends_with(')') && word.find('(') == std::string_view::npos;
  }

  // True when the last word was only closers and is gone.
  bool dropUnopenedCloser() {
    std::string& last = words_.back();
    // A substitution word keeps its quotes: brackets inside them («<(echo 'x) y')») open and close
    // nothing. Other words lost theirs already.
    const bool keepsQuotes = last.starts_with("<(") || last.starts_with(">(") || last.starts_with("$(");
    long opened = 0;
    long closed = 0;
    char quote = 0;
    for (char c : last) {
      if (keepsQuotes && quote != 0) {
        quote = c == quote ? 0 : quote;
      } else if (keepsQuotes && (c == '\'' || c == '"')) {
        quote = c;
      } else {
        opened += c == '(';
        closed += c == ')';
      }
    }
    if (closed <= opened || !last.ends_with(')')) return false;
    while (closed > opened && last.ends_with(')')) {
      last.pop_back();
      --closed;
    }
    if (!last.empty()) return false;
    words_.pop_back();
    return true;
  }

  // The options of one wrapper, their values, and its operands before the command.
  void wrapperArguments(std::string_view name) {
    if (name == "xargs") result_.argumentsFromInput = "xargs";
    const OptionSpec& spec = optionSpec(name);
    OptionReader reader(spec, words_, at_);
    at_ = words_.size();
    while (auto argument = reader.next()) {
      if (argument->kind == Argument::Kind::endOfOptions) {
        at_ = reader.position();
        break;
      }
      if (argument->kind == Argument::Kind::operand) {
        if (argument->word == "-" && name == "env") continue;  // «env -» clears the environment
        at_ = argument->at;
        break;
      }
      if (name == "env" && argument->value && envOption(*argument, reader.position())) {
        reader = OptionReader(spec, words_, reader.position());  // the words changed under it
      }
    }
    at_ = std::min(at_ + spec.operandsBeforeCommand, words_.size());
  }

  // «env -C dir» moves the command; «env -S 'rm -rf' ~» splits its string into words that come
  // before the rest. True when words were added at `next`.
  bool envOption(const Argument& option, size_t next) {
    if (option.letter == 'C' || option.longName == "chdir") {
      result_.folder = std::string(*option.value);
      return false;
    }
    if ((option.letter != 'S' && option.longName != "split-string") || ++splits_ > kMostSplits) return false;
    auto split = scanSimpleCommand(*option.value).words;
    words_.insert(words_.begin() + ptrdiff_t(next), std::make_move_iterator(split.begin()),
                  std::make_move_iterator(split.end()));
    return true;
  }

  std::vector<std::string> words_;
  const bool afterOperator_;
  size_t at_ = 0;
  size_t openedAt_ = SIZE_MAX;  // the word a "(" was stripped from: «(ls)» is no case pattern
  // «env -S» strings split into words so far; past the most, a string stays one word.
  static constexpr int kMostSplits = 8;
  int splits_ = 0;
  PeeledCommand result_;
};

}  // namespace

PeeledCommand peelCommand(std::vector<std::string> words, bool afterOperator) {
  return Peeler(std::move(words), afterOperator).run();
}

}  // namespace velta::ShellCommandAnalyzer
