// Ansi: whether the command line's terminal output carries colour codes, and the styling of a
// piece of text. Colour is on exactly when standard output is a terminal and the environment has
// no NO_COLOR variable (its mere presence turns colour off, whatever its value). With colour off
// styling returns the text unchanged. A plain value; safe to copy and use from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace velta {

struct Ansi {
  // The select-graphic-rendition numbers the command line uses.
  enum class Style { bold = 1, dim = 2, red = 31, green = 32, yellow = 33, magenta = 35 };

  bool enabled = false;

  // Decided once per run from descriptor 1 and the environment.
  static Ansi detect(const EnvironmentLookup& environment = processEnvironmentLookup(), int outputFd = 1);

  // ESC "[" <style> "m", the text, ESC "[0m"; the text alone when colour is off. To apply two
  // styles, style the result of the inner one with the outer one.
  std::string style(std::string_view text, Style style) const;

  // The two halves of style(), for text built in place: ESC "[" <style> "m" and ESC "[0m", or
  // nothing when colour is off.
  std::string opening(Style style) const;
  std::string_view closing() const;
};

}  // namespace velta
