#include "safety/programs/command_options.h"

#include <algorithm>
#include <array>
#include <utility>

#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

bool holds(std::string_view letters, char letter) { return letters.find(letter) != std::string_view::npos; }

// The listed long option `written` stands for: itself when listed, else the one listed name it
// is a prefix of where the command takes prefixes. `ambiguous` is set when several are.
struct LongMatch {
  std::string_view name;
  bool takesValue = false;
  bool ambiguous = false;
};

LongMatch matchLong(const OptionSpec& spec, std::string_view written) {
  if (listsWord(spec.longWithValue, written)) return {written, true};
  if (listsWord(spec.longWithoutValue, written)) return {written, false};
  LongMatch match{written};
  if (!spec.longPrefixes || written.empty()) return match;
  int found = 0;
  for (const auto& [list, value] : {std::pair{spec.longWithValue, true}, std::pair{spec.longWithoutValue, false}}) {
    const bool takesValue = value;  // a lambda may not capture a structured binding in clang yet
    forEachListedWord(list, [&](std::string_view name) {
      if (name.starts_with(written) && name != match.name) {
        ++found;
        match.name = name;
        match.takesValue = takesValue;
      }
    });
  }
  if (found > 1) return {written, false, true};
  return match;
}

}  // namespace

const OptionSpec& gitSubcommandOptionSpec() {
  static constexpr OptionSpec spec{.longWithValue = " output "};
  return spec;
}

size_t gitSubcommandIndex(std::span<const std::string> args) {
  OptionReader reader(optionSpec("git"), args);
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::operand) return argument->at;
  }
  return args.size();
}

bool ReadArguments::has(std::string_view letters, std::string_view longNames) const {
  return std::any_of(options.begin(), options.end(), [&](const Argument& option) {
    return option.letter != 0 ? holds(letters, option.letter) : listsWord(longNames, option.longName);
  });
}

ReadArguments readArguments(const OptionSpec& spec, std::span<const std::string> words) {
  ReadArguments out;
  OptionReader reader(spec, words);
  while (auto argument = reader.next()) {
    if (argument->isOption()) {
      out.options.push_back(*argument);
    } else if (argument->kind == Argument::Kind::operand) {
      out.operands.push_back(argument->word);
    }
  }
  return out;
}

OptionReader::OptionReader(const OptionSpec& spec, std::span<const std::string> words, size_t from)
    : spec_(&spec), words_(words), at_(from) {}

std::optional<Argument> OptionReader::next() {
  if (inCluster_) return letterOfCluster();
  if (at_ >= words_.size()) return std::nullopt;
  const size_t index = at_++;
  const std::string_view word = words_[index];
  Argument argument{.at = index, .word = word};
  if (ended_) return argument;
  if (word == "--") {
    ended_ = true;
    argument.kind = Argument::Kind::endOfOptions;
    return argument;
  }
  const bool dashed = word.size() > 1 && word[0] == '-';
  const bool plussed = spec_->plusOptions && word.size() > 1 && word[0] == '+';
  const bool oldStyle = spec_->oldStyleFirstWord && index == 0 && !word.empty() && word[0] != '-';
  if (!dashed && !plussed && !oldStyle) return argument;
  const size_t dashes = dashed && word[1] == '-' ? 2 : 1;
  const size_t equals = word.find('=');
  const std::string_view written = word.substr(dashes, equals == std::string_view::npos ? equals : equals - dashes);
  const bool longByOneDash = dashed && dashes == 1 && spec_->longWithOneDash &&
                             (listsWord(spec_->longWithValue, written) || listsWord(spec_->longWithoutValue, written) ||
                              (spec_->longPrefixes && matchLong(*spec_, written).name != written));
  if (dashes == 2 || longByOneDash) {
    argument.kind = Argument::Kind::option;
    const LongMatch match = matchLong(*spec_, written);
    argument.longName = match.name;
    argument.ambiguous = match.ambiguous;
    if (equals != std::string_view::npos) {
      argument.value = word.substr(equals + 1);
    } else if (match.takesValue && at_ < words_.size()) {
      argument.value = words_[at_++];
    }
    return argument;
  }
  cluster_ = index;
  letter_ = oldStyle ? 0 : 1;
  oldStyle_ = oldStyle;
  return letterOfCluster();
}

Argument OptionReader::letterOfCluster() {
  const std::string_view word = words_[cluster_];
  const char letter = word[letter_];
  Argument argument{.kind = Argument::Kind::option, .at = cluster_, .word = word, .letter = letter};
  const std::string_view rest = word.substr(letter_ + 1);
  ++letter_;
  inCluster_ = spec_->clusters && letter_ < word.size();
  const bool withValue = holds(spec_->lettersWithValue, letter);
  if (holds(spec_->lettersTakingDigits, letter)) {
    size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits > 0) argument.value = rest.substr(0, digits);
    letter_ += digits;
    inCluster_ = spec_->clusters && letter_ < word.size();
  } else if (holds(spec_->lettersTakingNextWord, letter) || (oldStyle_ && withValue)) {
    if (at_ < words_.size()) argument.value = words_[at_++];
  } else if (withValue || holds(spec_->lettersAttachedOnly, letter)) {
    inCluster_ = false;  // the rest of the word is the value
    if (!rest.empty()) {
      argument.value = rest;
    } else if (withValue && at_ < words_.size()) {
      argument.value = words_[at_++];
    }
  }
  return argument;
}

}  // namespace velta::ShellCommandAnalyzer
