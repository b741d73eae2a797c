#include "safety/shell/shell_words.h"

#include <algorithm>

namespace velta::ShellCommandAnalyzer {

namespace {

// A character a word takes as it is, whatever follows it («(» may begin a function head).
bool isPlain(char c) {
  return !isBlank(c) && c != '<' && c != '>' && c != '\'' && c != '"' && c != '\\' && c != '$' && c != '`' && c != '(';
}

// The index just past «()» or «( )» when one begins at `open`, else npos: unquoted, only a function
// head holds empty parentheses («f()», «f ()», «function f ( )»).
size_t pastEmptyParentheses(std::string_view s, size_t open) {
  size_t j = open + 1;
  while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
  return j < s.size() && s[j] == ')' ? j + 1 : std::string_view::npos;
}

// The index just past the character that closes the bracket opened at `open` («(» or «{»), or
// the end. Quoted closers do not count.
size_t pastClosing(std::string_view s, size_t open) {
  const char opener = s[open];
  const char closer = opener == '(' ? ')' : '}';
  int64_t depth = 0;
  char quote = 0;
  for (size_t j = open; j < s.size(); ++j) {
    const char c = s[j];
    if (quote != 0) {
      if (c == '\\' && quote == '"') {
        ++j;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\\') {
      ++j;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == opener) {
      ++depth;
    } else if (c == closer && --depth == 0) {
      return j + 1;
    }
  }
  return s.size();
}

size_t pastBacktick(std::string_view s, size_t open) {
  for (size_t j = open + 1; j < s.size(); ++j) {
    if (s[j] == '\\') {
      ++j;
    } else if (s[j] == '`') {
      return j + 1;
    }
  }
  return s.size();
}

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  SimpleCommand run() {
    SimpleCommand out;
    // About one word a blank: the list is not regrown word by word.
    out.words.reserve(std::min<size_t>(1 + size_t(std::count(s_.begin(), s_.end(), ' ')), 32));
    while (true) {
      while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
      if (i_ >= s_.size()) break;
      if (s_[i_] == '#') {
        // A comment runs to the end of the line: «echo x | sh # note» runs sh on its input,
        // not a script named "#".
        i_ = s_.find('\n', i_);
        if (i_ == std::string_view::npos) break;
        continue;
      }
      if (atRedirection()) {
        redirection(out);
        continue;
      }
      Word word = readWord();
      if (word.functionHead && word.text == "()" && !out.words.empty()) {
        out.words.back() += "()";  // «f ()» is the head «f()»
        continue;
      }
      if (atRedirection() && word.digitsOnly && !word.text.empty()) {
        redirection(out);  // the word was the operator's descriptor
        continue;
      }
      if (!word.text.empty() || word.quoted) out.words.push_back(std::move(word.text));
    }
    return out;
  }

 private:
  struct Word {
    std::string text;
    bool quoted = false;
    bool digitsOnly = true;  // unquoted digits only
    bool functionHead = false;  // ends in the empty parentheses of a function head
  };

  bool atRedirection() const {
    if (i_ >= s_.size() || (s_[i_] != '<' && s_[i_] != '>')) return false;
    return !(i_ + 1 < s_.size() && s_[i_ + 1] == '(');  // «<(…)» is a word
  }

  void copyThrough(size_t end, Word& word) {
    word.text.append(s_.substr(i_, end - i_));
    word.digitsOnly = false;
    i_ = end;
  }

  Word readWord() {
    Word word;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
      if (isBlank(c) || atRedirection()) break;
      if (c == '\'') {
        size_t end = s_.find('\'', i_ + 1);
        if (end == std::string_view::npos) end = s_.size();
        word.text.append(s_.substr(i_ + 1, end - i_ - 1));
        word.quoted = true;
        word.digitsOnly = false;
        i_ = end + 1;
      } else if (c == '"') {
        doubleQuoted(word);
      } else if (c == '\\') {
        if (next != '\n' && i_ + 1 < s_.size()) word.text += next;
        word.digitsOnly = false;
        i_ += 2;
      } else if ((c == '$' || c == '<' || c == '>') && (next == '(' || (c == '$' && next == '{'))) {
        copyThrough(pastClosing(s_, i_ + 1), word);
      } else if (c == '`') {
        copyThrough(pastBacktick(s_, i_), word);
      } else if (size_t past = c == '(' ? pastEmptyParentheses(s_, i_) : std::string_view::npos;
                 past != std::string_view::npos) {
        // A function head ends its word: the body after it («f(){», «f()(rm») is a command.
        word.text += "()";
        word.digitsOnly = false;
        word.functionHead = true;
        i_ = past;
        break;
      } else {
        // The character and the plain ones after it, appended at once.
        size_t end = i_ + 1;
        while (end < s_.size() && isPlain(s_[end])) ++end;
        std::string_view run = s_.substr(i_, end - i_);
        if (word.digitsOnly) {
          word.digitsOnly = std::all_of(run.begin(), run.end(), [](char d) { return d >= '0' && d <= '9'; });
        }
        word.text.append(run);
        i_ = end;
      }
    }
    return word;
  }

  void doubleQuoted(Word& word) {
    word.quoted = true;
    word.digitsOnly = false;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const char c = s_[i_];
      const char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
      if (c == '\\') {
        // Inside double quotes a backslash escapes only these; before anything else it stays.
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          word.text += next;
        } else if (next != '\n') {
          word.text += c;
          if (i_ + 1 < s_.size()) word.text += next;
        }
        i_ += 2;
      } else if (c == '$' && (next == '(' || next == '{')) {
        copyThrough(pastClosing(s_, i_ + 1), word);
      } else if (c == '`') {
        copyThrough(pastBacktick(s_, i_), word);
      } else {
        word.text += c;
        ++i_;
      }
    }
    ++i_;  // the closing quote, or past the end
  }

  void redirection(SimpleCommand& out) {
    using Kind = Redirection::Kind;
    auto at = [&](size_t k) { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; };
    Kind kind = Kind::output;
    bool duplication = false;  // «>&», «<&»: a descriptor unless a file name follows
    if (at(0) == '>') {
      duplication = at(1) == '&';
      i_ += (at(1) == '>' || at(1) == '|' || at(1) == '&') ? 2 : 1;
    } else if (at(1) == '<') {
      kind = at(2) == '<' ? Kind::hereString : Kind::hereDocument;
      i_ += (at(2) == '<' || at(2) == '-') ? 3 : 2;
    } else if (at(1) == '>') {
      i_ += 2;  // «<>» opens the file for writing too
    } else {
      kind = Kind::input;
      duplication = at(1) == '&';
      i_ += duplication ? 2 : 1;
    }
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    Word target = readWord();
    if (target.text.empty() && !target.quoted) return;
    if (duplication) {
      std::string_view t = target.text;
      if (t.ends_with('-')) t.remove_suffix(1);
      bool descriptor = t.find_first_not_of("0123456789") == std::string_view::npos;
      if (descriptor || kind == Kind::input) return;
    }
    if (target.text.empty()) return;
    out.redirections.push_back({kind, std::move(target.text)});
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

SimpleCommand scanSimpleCommand(std::string_view segment) { return Scanner(segment).run(); }

}  // namespace velta::ShellCommandAnalyzer
