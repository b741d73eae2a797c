#include "cli/run_options.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "platform/visible_text.h"

namespace velta::AgentCLI {

namespace {

bool startsWithDoubleDash(std::string_view text) { return text.starts_with("--"); }

// Base-10, one optional sign, at least one digit, nothing else, within 64-bit range.
std::optional<int64_t> parseInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The C library's conversion in the C locale, so the decimal point never depends on the user's
// settings. White space anywhere fails, as does anything left unread.
std::optional<double> parseDouble(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text) {
    if (std::isspace(c)) return std::nullopt;
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) return std::nullopt;
  return value;
}

CLIUsageError usage(std::string message) { return CLIUsageError{std::move(message)}; }

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string> attachedValueMessage(std::string_view argument,
                                                std::initializer_list<std::string_view> valueOptions,
                                                std::initializer_list<std::string_view> flags) {
  size_t equals = argument.find('=');
  if (!argument.starts_with("--") || equals == std::string_view::npos) return std::nullopt;
  std::string option(argument.substr(0, equals));
  std::string value(argument.substr(equals + 1));
  if (isOneOf(option, flags)) return option + " takes no value.";
  if (!isOneOf(option, valueOptions)) return std::nullopt;
  bool quoted = value.empty() || value.find_first_of(" \t") != std::string::npos;
  std::string spaced = option + " " + (quoted ? "\"" + value + "\"" : value);
  return "Use " + spaced + " instead of " + std::string(argument) + ".";
}

std::string ignoredArgumentLine(std::string_view argument) {
  return (argument.starts_with("-") ? "Ignored unknown option “" : "Ignored unexpected argument “") +
         visibleText(argument) + "”.";
}

RunOptionsResult parseRunOptions(const std::vector<std::string>& arguments) {
  if (arguments.size() < 2) return usage("No task given.");

  RunOptions options;
  bool runRequested = false;
  const size_t count = arguments.size();
  // The element after `index`, when there is one.
  auto valueAfter = [&](size_t index) -> const std::string* {
    return index + 1 < count ? &arguments[index + 1] : nullptr;
  };

  for (size_t i = 1; i < count; ++i) {
    const std::string& argument = arguments[i];
    if (auto message = attachedValueMessage(argument,
                                            {"--run", "--run-mock", "--model", "--mode", "--workspace", "--max-steps",
                                             "--compact-threshold"},
                                            {"--yes", "--allow-destructive"})) {
      return usage(*message);
    }
    if (argument == "--run") {
      const std::string* value = valueAfter(i);
      if (!value || value->empty() || startsWithDoubleDash(*value)) {
        return usage("--run requires a task string.");
      }
      options.task = *value;
      runRequested = true;
      ++i;
    } else if (argument == "--run-mock") {
      options.mock = true;
      options.autoApprove = true;
      const std::string* value = valueAfter(i);
      if (value && !startsWithDoubleDash(*value)) {
        options.task = *value;
        ++i;
      }
      if (options.task.empty()) options.task = std::string(kDefaultMockTask);
      runRequested = true;
    } else if (argument == "--model") {
      const std::string* value = valueAfter(i);
      if (!value) return usage("--model requires a model id.");
      options.modelSpec = *value;
      ++i;
    } else if (argument == "--mode") {
      const std::string* value = valueAfter(i);
      auto mode = value ? enumFromName<SafetyMode>(*value) : std::nullopt;
      if (!mode) return usage("--mode must be manual, guarded, or autonomous.");
      options.mode = *mode;
      ++i;
    } else if (argument == "--workspace") {
      const std::string* value = valueAfter(i);
      if (!value) return usage("--workspace requires a path.");
      options.workspacePath = *value;
      ++i;
    } else if (argument == "--max-steps") {
      const std::string* value = valueAfter(i);
      auto steps = value ? parseInteger(*value) : std::nullopt;
      if (!steps || *steps < 1) return usage("--max-steps requires a positive integer.");
      options.maxSteps = *steps;
      ++i;
    } else if (argument == "--compact-threshold") {
      const std::string* value = valueAfter(i);
      auto fraction = value ? parseDouble(*value) : std::nullopt;
      // NaN fails both comparisons, infinities the range.
      if (!fraction || !(*fraction > 0.0 && *fraction < 1.0)) {
        return usage("--compact-threshold requires a fraction strictly between 0 and 1.");
      }
      options.compactionThreshold = *fraction;
      ++i;
    } else if (argument == "--yes") {
      options.autoApprove = true;
    } else if (argument == "--allow-destructive") {
      options.allowDestructive = true;
    } else {
      options.ignored.push_back(argument);
    }
  }

  if (!runRequested || options.task.empty()) return usage("No task given.");
  return options;
}

}  // namespace velta::AgentCLI
