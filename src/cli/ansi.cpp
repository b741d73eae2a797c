#include "cli/ansi.h"

#include <unistd.h>

namespace velta {

Ansi Ansi::detect(const EnvironmentLookup& environment, int outputFd) {
  return Ansi{.enabled = isatty(outputFd) == 1 && !environment("NO_COLOR").has_value()};
}

std::string Ansi::style(std::string_view text, Style style) const {
  if (!enabled) return std::string(text);
  std::string styled = "\x1b[" + std::to_string(static_cast<int>(style)) + "m";
  styled += text;
  styled += "\x1b[0m";
  return styled;
}

}  // namespace velta
