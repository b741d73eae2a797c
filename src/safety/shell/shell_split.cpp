// Cutting a command line into pipelines and simple commands, with the operators between them
// and the here-documents taken out.
#include "safety/shell/shell_split.h"

#include <algorithm>
#include <string_view>

#include "platform/text.h"

// The scanner walks bytes. Every character it looks for is ASCII, and no byte of a multi-byte
// UTF-8 sequence is ASCII, so this is the same as walking Unicode scalars; ill-formed UTF-8
// needs no special case.

namespace velta::ShellCommandAnalyzer {

namespace {

// An open substitution while splitting: operators inside it belong to the inner command line.
struct Frame {
  bool backtick = false;      // `…`, else a parenthesised one: $(…), <(…), >(…)
  bool outerDouble = false;   // the double-quote state to restore when it closes
  int64_t parentheses = 0;    // unmatched "(" inside a parenthesised one
};

class Splitter {
 public:
  Sequence run(std::string_view s) {
    source_ = s;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
      const char c = s[i];
      const char next = i + 1 < n ? s[i + 1] : '\0';
      if (inSingle_) {
        // Up to the closing quote, taken whole.
        size_t quote = s.find('\'', i);
        size_t end = quote == std::string_view::npos ? n : quote + 1;
        text_.append(s.substr(i, end - i));
        inSingle_ = quote == std::string_view::npos;
        previous_ = s[end - 1];
        i = end;
        continue;
      } else if (c == '\\') {
        if (next == '\n') {  // a line continuation: both characters vanish
          i += 2;
          continue;
        }
        // The escaped character is never an operator, never ends quotes and never becomes the
        // previous character.
        text_ += c;
        if (i + 1 < n) text_ += s[++i];
        ++i;
        continue;
      } else if (inDouble_) {
        text_ += c;
        if (c == '"') {
          inDouble_ = false;
        } else if (c == '$' && next == '(') {
          open(false);
          text_ += s[++i];
        } else if (c == '`') {
          open(true);
        }
      } else if (!frames_.empty()) {
        insideSubstitution(c, next, i);
      } else if (isPlainAtTopLevel(c)) {
        // A run of characters that are only text here, appended at once.
        size_t end = i + 1;
        while (end < n && isPlainAtTopLevel(s[end])) ++end;
        text_.append(s.substr(i, end - i));
        previous_ = s[end - 1];
        i = end;
        continue;
      } else if (!topLevel(c, next, i)) {
        continue;
      }
      previous_ = c;
      ++i;
    }
    endPipeline(Joiner::sequence);
    return std::move(result_);
  }

 private:
  void open(bool backtick) {
    frames_.push_back({backtick, inDouble_, 0});
    inDouble_ = false;
  }
  void close() {
    inDouble_ = frames_.back().outerDouble;
    frames_.pop_back();
  }

  // Opens a substitution at «$(», «<(» or «>(»; true when it did.
  bool opensParenthesised(char c, char next, size_t& i) {
    if ((c == '$' || c == '<' || c == '>') && next == '(') {
      text_ += c;
      text_ += source_[++i];
      open(false);
      return true;
    }
    return false;
  }

  void insideSubstitution(char c, char next, size_t& i) {
    if (opensParenthesised(c, next, i)) return;
    Frame& frame = frames_.back();
    text_ += c;
    if (c == '\'') {
      inSingle_ = true;
    } else if (c == '"') {
      inDouble_ = true;
    } else if (c == '`' && frame.backtick) {
      close();
    } else if (c == '`') {
      open(true);
    } else if (c == '(' && !frame.backtick) {
      ++frame.parentheses;
    } else if (c == ')' && !frame.backtick && frame.parentheses > 0) {
      --frame.parentheses;
    } else if (c == ')' && !frame.backtick) {
      close();
    }
  }

  // One character outside quotes and substitutions; false when the caller must not advance.
  bool topLevel(char c, char next, size_t& i) {
    const size_t n = source_.size();
    switch (c) {
      case '\'':
        text_ += c;
        inSingle_ = true;
        return true;
      case '"':
        text_ += c;
        inDouble_ = true;
        return true;
      case '`':
        text_ += c;
        open(true);
        return true;
      case '&':
        if (previous_ == '>' || previous_ == '<') {  // «2>&1», «<&3»
          text_ += c;
          return true;
        }
        if (i + 1 < n && next != '&') {
          // A single "&" runs the command in the background; what follows starts afresh.
          endPipeline(Joiner::background);
          previous_ = c;
          ++i;
          return false;
        }
        endPipeline(next == '&' ? Joiner::andThen : Joiner::background);
        ++i;  // «&&», or "&" at the end
        return true;
      case '|':
        if (previous_ == '>') {  // «>|» overwrites a file; it is no pipe
          text_ += c;
          return true;
        }
        if (next == '|') {
          endPipeline(Joiner::orElse);
          ++i;
        } else if (next == '&') {
          endSegment();
          ++i;
        } else {
          endSegment();
          previous_ = c;
          ++i;
          return false;
        }
        return true;
      case ';':
        endPipeline(Joiner::sequence);
        return true;
      case '\n':
        endPipeline(Joiner::sequence);
        inComment_ = false;
        i = hereDocumentBodies(i + 1) - 1;
        return true;
      case '<':
        if (next == '<' && i + 2 < n && source_[i + 2] == '<') {  // «<<<» feeds a string, not lines
          text_.append("<<<");
          i += 2;
        } else if (next == '<') {
          // Inside «(( ))», «$[ ]», «a[ ]» or a comment, «<<» is a shift or text, no here-document.
          // When unsure, no lines are taken out, so they are judged as commands.
          if (brackets_ == 0 && !inComment_) hereDocumentOperator(i + 2);
          text_.append("<<");
          ++i;
        } else if (!opensParenthesised(c, next, i)) {
          text_ += c;
        }
        return true;
      case '#':
        if (isBlankOrOperator(previous_)) inComment_ = true;
        text_ += c;
        return true;
      case '(':
      case '[':
        ++brackets_;
        text_ += c;
        return true;
      case ')':
      case ']':
        if (brackets_ > 0) --brackets_;
        text_ += c;
        return true;
      default:
        if (!opensParenthesised(c, next, i)) text_ += c;
        return true;
    }
  }

  // Notes a «<<» whose delimiter word starts at `at`; its lines follow the end of this line.
  void hereDocumentOperator(size_t at) {
    Pending pending{result_.pipelines.size(), pipeline_.segments.size(), {}, false, true};
    if (at < source_.size() && source_[at] == '-') {
      pending.stripTabs = true;
      ++at;
    }
    while (at < source_.size() && (source_[at] == ' ' || source_[at] == '\t')) ++at;
    for (; at < source_.size(); ++at) {
      const char c = source_[at];
      if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
          c == '(' || c == ')') {
        break;
      }
      if (c == '\'' || c == '"') {
        pending.expands = false;
        size_t end = source_.find(c, at + 1);
        if (end == std::string_view::npos) end = source_.size();
        pending.delimiter.append(source_.substr(at + 1, end - at - 1));
        at = end;
      } else if (c == '\\') {
        pending.expands = false;
        if (at + 1 < source_.size()) pending.delimiter += source_[++at];
      } else {
        pending.delimiter += c;
      }
    }
    if (!pending.delimiter.empty()) pending_.push_back(std::move(pending));
  }

  // Takes the bodies of the here-documents of the line that ended just before `at`; returns
  // where the next command line starts.
  size_t hereDocumentBodies(size_t at) {
    for (auto& pending : pending_) {
      HereDocument document{pending.pipeline, pending.segment, {}, pending.expands};
      while (at < source_.size()) {
        size_t end = source_.find('\n', at);
        if (end == std::string_view::npos) end = source_.size();
        std::string_view line = source_.substr(at, end - at);
        if (pending.stripTabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        at = end + 1;
        if (line == pending.delimiter) break;
        document.body.append(line).push_back('\n');
      }
      result_.hereDocuments.push_back(std::move(document));
    }
    pending_.clear();
    return std::min(at, source_.size());
  }

  void endSegment() {
    std::string trimmed = trimWhitespaceAndNewlines(text_);
    if (!trimmed.empty()) pipeline_.segments.push_back(std::move(trimmed));
    text_.clear();
  }
  void endPipeline(Joiner joiner) {
    endSegment();
    if (!pipeline_.segments.empty()) {
      result_.pipelines.push_back(std::move(pipeline_));
      result_.joiners.push_back(joiner);
      pipeline_ = {};
    } else if (!result_.joiners.empty() && joiner != Joiner::sequence) {
      result_.joiners.back() = joiner;  // «a; && b» is not bash, but the later operator binds b
    }
  }

  struct Pending {
    size_t pipeline;
    size_t segment;
    std::string delimiter;
    bool stripTabs;
    bool expands;
  };

  // A character outside quotes and substitutions that is text whatever follows it.
  static bool isPlainAtTopLevel(char c) {
    switch (c) {
      case '\'': case '"': case '`': case '&': case '|': case ';': case '\n': case '<': case '>': case '$':
      case '#': case '(': case '[': case ')': case ']': case '\\':
        return false;
      default:
        return true;
    }
  }

  static bool isBlankOrOperator(char c) {
    return c == 0 || c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')';
  }

  std::string_view source_;
  std::vector<Pending> pending_;  // here-documents whose lines follow the end of this line
  int64_t brackets_ = 0;     // unmatched "(" and "[" outside quotes and substitutions
  bool inComment_ = false;   // after a "#" that begins a word, up to the line feed
  Sequence result_;
  Pipeline pipeline_;
  std::string text_;
  std::vector<Frame> frames_;
  bool inSingle_ = false;
  bool inDouble_ = false;
  char previous_ = 0;
};

}  // namespace

Sequence splitIntoSequence(std::string_view command) {
  return Splitter().run(command);
}

std::vector<Pipeline> splitIntoPipelines(std::string_view command) {
  return splitIntoSequence(command).pipelines;
}

}  // namespace velta::ShellCommandAnalyzer
