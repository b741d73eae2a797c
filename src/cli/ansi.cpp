#include "cli/ansi.h"

#include <unistd.h>

namespace velta {

Ansi Ansi::detect(const EnvironmentLookup& environment, int outputFd) {
  return Ansi{.enabled = isatty(outputFd) == 1 && !environment("NO_COLOR").has_value()};
}

std::string Ansi::style(std::string_view text, Style style) const {
  std::string styled = opening(style);
  styled += text;
  styled += closing();
  return styled;
}

std::string Ansi::opening(Style style) const {
  if (!enabled) return {};
  return "\x1b[" + std::to_string(static_cast<int>(style)) + "m";
}

std::string_view Ansi::closing() const { return enabled ? "\x1b[0m" : ""; }

}  // namespace velta
