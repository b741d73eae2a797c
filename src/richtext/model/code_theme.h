// The code theme: one colour per highlighted token class. A colour is either a design token, named
// as the app's colour tokens are, or a light and a dark sRGB value (0xRRGGBB). The view resolves
// it for the appearance in effect each time it paints.
#pragma once

#include <cstdint>
#include <string_view>

#include "richtext/model/syntax_highlighter.h"

namespace velta {

struct CodeColor {
  std::string_view token;  // empty: use light and dark
  uint32_t light = 0;
  uint32_t dark = 0;
};

struct CodeTheme {
  CodeColor keyword;
  CodeColor string;
  CodeColor comment;
  CodeColor number;
  CodeColor type;
  CodeColor functionCall;
  CodeColor property;
  CodeColor attribute;

  static const CodeTheme& velta();
  // The colour of a token class; none for plain, which takes the base colour.
  const CodeColor* color(TokenClass token) const;
};

}  // namespace velta
