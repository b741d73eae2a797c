#include "richtext/model/code_theme.h"

namespace velta {

const CodeTheme& CodeTheme::velta() {
  static const CodeTheme theme{
      .keyword = {"accent"},
      .string = {"success"},
      .comment = {"textTertiary"},
      .number = {"", 0xB26A0B, 0xE0A458},
      .type = {"", 0x2380C2, 0x62B7F0},
      .functionCall = {"", 0x6E4FD4, 0xA48CF2},
      .property = {"", 0x2F6FBF, 0x7FB4E8},
      .attribute = {"warning"},
  };
  return theme;
}

const CodeColor* CodeTheme::color(TokenClass token) const {
  switch (token) {
    case TokenClass::plain: return nullptr;
    case TokenClass::keyword: return &keyword;
    case TokenClass::string: return &string;
    case TokenClass::comment: return &comment;
    case TokenClass::number: return &number;
    case TokenClass::type: return &type;
    case TokenClass::functionCall: return &functionCall;
    case TokenClass::property: return &property;
    case TokenClass::attribute: return &attribute;
  }
  return nullptr;
}

}  // namespace velta
