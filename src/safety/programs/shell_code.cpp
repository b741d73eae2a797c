/*
 * Finds, in the arguments of programs and in the texts they are given, the strings that are
 * themselves run as commands. inlineCode picks source text out of an interpreter's options, and
 * commandStringsInCode scans such text with CodeScanner, a single pass whose helpers share one
 * cursor. The git, make and cron functions go straight from words or text to command lines. Word
 * lists start with the program's own name, so the option readers begin at index 1. Results are
 * copies and do not point into the input.
 */
#include "safety/programs/shell_code.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/text.h"
#include "safety/programs/command_options.h"
#include "safety/programs/program_rows.h"
#include "safety/shell/shell_lexer.h"
#include "safety/shell/shell_words.h"
#include "safety/programs/word_lists.h"

namespace velta::ShellCommandAnalyzer {

namespace {

// run() compares whole names, so «filesystem("x")» gives nothing, while the dot in
// «os.system("x")» ends a name and lets system match.
bool isIdentifier(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Calls that run their string argument as a command or command line, in the languages the gate
// reads: system, exec, popen and qx of perl and awk and ruby; os.system, os.popen and subprocess
// of python; child_process of node.
constexpr auto kRunningCalls = std::to_array<std::string_view>({
    "system",      "exec",       "execSync", "execFileSync", "spawn", "spawnSync", "popen", "getoutput",
    "getstatusoutput", "check_output", "check_call", "call", "run", "Popen", "shell_exec", "passthru"});

// Walks the code once without parsing it: i_ is the next unread character and lines_ collects the
// results. Every branch of run() moves i_ forward, which is what ends the loop. run() moves lines_
// out, so a scanner serves one run.
class CodeScanner {
 public:
  explicit CodeScanner(std::string_view code) : s_(code) {}

  std::vector<std::string> run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (isIdentifier(c) && (i_ == 0 || !isIdentifier(s_[i_ - 1]))) {
        identifier();
      } else if (c == '"' || c == '\'') {
        // A literal that no call claimed is read whole, so names and bars inside its quotes are
        // not taken for code.
        std::string text = literal();
        // awk: «"cmd" | getline»
        size_t j = skipBlanks(i_);
        if (j < s_.size() && s_[j] == '|' && s_.substr(skipBlanks(j + 1)).starts_with("getline")) found(text);
      } else if (c == '|' && (i_ + 1 >= s_.size() || s_[i_ + 1] != '|') && (i_ == 0 || s_[i_ - 1] != '|')) {
        // awk: «print … | "cmd"»; into a shell, what is printed is a command line too.
        const size_t bar = i_;
        i_ = skipBlanks(i_ + 1);
        if (i_ < s_.size() && (s_[i_] == '"' || s_[i_] == '\'')) {
          std::string target = literal();
          const size_t end = target.find_first_of(" \t");
          if (hasRole(commandName(target.substr(0, end)), Role::interpreter)) printed(bar);
          found(std::move(target));
        }
      } else {
        ++i_;
      }
    }
    return std::move(lines_);
  }

 private:
  size_t skipBlanks(size_t j) const {
    while (j < s_.size() && isBlank(s_[j])) ++j;
    return j;
  }

  // The texts the print statement before `bar` prints: its string literals, or the input line
  // when it prints no literal.
  void printed(size_t bar) {
    // The nearest "print" before the bar starts the statement. For printf the leftover "f" does no
    // harm, because only quoted text is looked at below.
    const size_t print = s_.rfind("print", bar);
    CodeScanner statement(s_.substr(print == std::string_view::npos ? 0 : print + 5,
                                    bar - (print == std::string_view::npos ? 0 : print + 5)));
    // The second scanner lends only its cursor and literal(); the texts go into this scanner's
    // lines_, and the count shows whether one was added.
    size_t before = lines_.size();
    for (statement.i_ = 0; statement.i_ < statement.s_.size();) {
      const char c = statement.s_[statement.i_];
      if (c == '"' || c == '\'') {
        found(statement.literal());
      } else {
        ++statement.i_;
      }
    }
    // $0 is awk's input line, whose text is unknown until the program runs.
    if (lines_.size() == before) found("$0");
  }

  // Blank texts are dropped, so arguments() may pass an empty string when a call's first argument
  // is no literal.
  void found(std::string text) {
    if (text.find_first_not_of(" \t\n") != std::string::npos) lines_.push_back(std::move(text));
  }

  // Expects i_ on a name's first character and leaves it at least past the name, so in
  // «system(popen("x"))» the inner call is still scanned.
  void identifier() {
    size_t start = i_;
    while (i_ < s_.size() && isIdentifier(s_[i_])) ++i_;
    std::string_view name = s_.substr(start, i_ - start);
    if ((name == "qx" || (name == "x" && start > 0 && s_[start - 1] == '%')) && i_ < s_.size()) {
      quoteLike();
    } else if (std::find(kRunningCalls.begin(), kRunningCalls.end(), name) != kRunningCalls.end()) {
      arguments();
    }
  }

  // perl's «qx{…}», «qx(…)», «qx/…/» and ruby's «%x{…}».
  void quoteLike() {
    const char open = s_[i_];
    // Such a character after the name means an ordinary variable, as in «qx = 1»; i_ stays just
    // past the name.
    if (isIdentifier(open) || isBlank(open) || open == ',' || open == ';' || open == '=') return;
    // Brackets close with their partner and may nest; another delimiter closes with itself. For
    // «qx{a{b}c}» depth goes 1, 2, 1, 0 and the text is "a{b}c".
    const char close = open == '{' ? '}' : open == '(' ? ')' : open == '[' ? ']' : open == '<' ? '>' : open;
    int depth = 1;
    size_t j = i_ + 1;
    for (; j < s_.size(); ++j) {
      if (s_[j] == '\\') {
        ++j;
      } else if (s_[j] == close && --depth == 0) {
        break;
      } else if (s_[j] == open && open != close) {
        ++depth;
      }
    }
    // An unclosed quote gives everything up to the end. A trailing backslash can leave j one past
    // the end, hence the clamps.
    found(std::string(s_.substr(i_ + 1, std::min(j, s_.size()) - i_ - 1)));
    i_ = std::min(j + 1, s_.size());
  }

  // The string literals a call is given first, in order, across a list: «("rm -rf x")»,
  // «(["rm", "-rf", "x"], …)», «"rm -rf x"».
  void arguments() {
    // j looks ahead; i_ moves only when a literal is read, so whatever follows the last literal is
    // left for run().
    size_t j = skipBlanks(i_);
    if (j < s_.size() && s_[j] == '(') j = skipBlanks(j + 1);
    std::string words;
    while (true) {
      while (j < s_.size() && (s_[j] == '[' || isBlank(s_[j]))) ++j;
      size_t prefix = j;
      // python's string prefixes: r"…", b'…', f"…", rb'…'
      constexpr std::string_view kPrefixes = "rRbBuUfF";
      while (prefix < s_.size() && prefix - j < 2 && kPrefixes.find(s_[prefix]) != std::string_view::npos) ++prefix;
      // The first argument that is no literal ends the list: «(["rm", "-rf", x])» gives "rm -rf".
      if (prefix >= s_.size() || (s_[prefix] != '"' && s_[prefix] != '\'')) break;
      i_ = prefix;
      if (!words.empty()) words += ' ';
      words += literal();
      j = skipBlanks(i_);
      while (j < s_.size() && (s_[j] == ']' || isBlank(s_[j]))) ++j;
      if (j >= s_.size() || s_[j] != ',') break;
      ++j;
    }
    found(std::move(words));
  }

  // The text of the literal whose quote is at i_, escapes read; i_ moves past it.
  std::string literal() {
    const char quote = s_[i_];
    const bool triple = s_.substr(i_, 3) == std::string(3, quote);
    i_ += triple ? 3 : 1;
    std::string text;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && i_ + 1 < s_.size()) {
        const char next = s_[i_ + 1];
        // Only \n and \t become control characters. Any other escape gives the character itself,
        // so an escaped quote joins the text and does not end it.
        text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        i_ += 2;
        continue;
      }
      if (c == quote && (!triple || s_.substr(i_, 3) == std::string(3, quote))) {
        i_ += triple ? 3 : 1;
        return text;
      }
      text += c;
      ++i_;
    }
    return text;
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<std::string> lines_;
};

// The values of the `code` options of an interpreter read with `spec`, up to its script: the
// first operand, "--", or a `stop` letter (python's -m runs a module, and -c ends its options).
std::vector<std::string> codeOptions(const std::vector<std::string>& words, const OptionSpec& spec,
                                     std::string_view code, std::string_view longCode = "",
                                     std::string_view stop = "") {
  std::vector<std::string> out;
  OptionReader reader(spec, words, 1);
  while (auto argument = reader.next()) {
    if (!argument->isOption()) break;
    const bool givesCode = argument->letter != 0 ? code.find(argument->letter) != std::string_view::npos
                                                 : listsWord(longCode, argument->longName);
    if (givesCode && argument->value) out.emplace_back(*argument->value);
    // Tested after the value is kept, because python's c is both a code and a stop letter: «python
    // -c A -c B» gives only A.
    if (argument->letter != 0 && stop.find(argument->letter) != std::string_view::npos) break;
  }
  return out;
}

// The values of the options named in `names` (" a b ") or by `letters`, read with `spec`.
std::vector<std::string> optionValues(const std::vector<std::string>& words, const OptionSpec& spec,
                                      std::string_view names, std::string_view letters) {
  std::vector<std::string> out;
  // words must hold at least the program's name, since subspan(1) needs an element to skip.
  for (const Argument& option : readArguments(spec, std::span(words).subspan(1)).options) {
    const bool listed = option.letter != 0 ? letters.find(option.letter) != std::string_view::npos
                                           : listsWord(names, option.longName);
    if (listed && option.value) out.emplace_back(*option.value);
  }
  return out;
}

// Texts of -e and --source are kept as they come. Reading ends at the first operand, with or
// without "--" before it, because the words after it are awk's input.
std::vector<std::string> awkCode(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  bool programFile = false;
  OptionReader reader(optionSpec("awk"), words, 1);
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::endOfOptions) {
      auto program = reader.next();
      if (!programFile && program) out.emplace_back(program->word);
      return out;
    }
    if (argument->kind == Argument::Kind::operand) {
      if (!programFile) out.emplace_back(argument->word);
      return out;
    }
    const char letter = argument->letter;
    const std::string_view name = argument->longName;
    if (argument->value && (letter == 'e' || name == "source")) out.emplace_back(*argument->value);
    // A program file makes the first operand input, so «awk -f p data» gives nothing.
    if (letter == 'f' || letter == 'E' || name == "file" || name == "exec") programFile = true;
  }
  return out;
}

// «$'all:\n\trm x'» and printf's text reach here with their escapes unread.
std::string withEscapesRead(std::string_view text) {
  // Other backslashes stay as written, for make or the shell to read later.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      out += text[++i] == 'n' ? '\n' : '\t';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Only python has stop letters, so several -e options of perl or ruby give one text apiece, in
// order.
std::vector<std::string> inlineCode(const std::string& name, const std::vector<std::string>& words) {
  const std::string_view program = programName(name);
  const OptionSpec& spec = optionSpec(name);
  if (program == "python") return codeOptions(words, spec, "c", "", "cm");
  if (program == "perl") return codeOptions(words, spec, "eE");
  if (program == "ruby") return codeOptions(words, spec, "e");
  if (program == "node") return codeOptions(words, spec, "ep", " eval print ");
  if (program == "php") return codeOptions(words, spec, "rBRE", " run process-begin process-code process-end ");
  if (program == "awk") return awkCode(words);
  return {};
}

std::vector<std::string> commandStringsInCode(std::string_view code) { return CodeScanner(code).run(); }

std::vector<std::string> gitCommandLines(const std::vector<std::string>& words) {
  const ProgramRow& git = *programRow("git");
  std::vector<std::string> out;
  // Both ways of giving a setting end here. Key "alias.x" with value "!rm y" adds "rm y"; without
  // the "!" an alias names a git subcommand, and only runsSetting could still let it in.
  auto setting = [&](std::string_view key, std::string_view value) {
    // An alias or credential helper beginning with "!" is a shell command line.
    std::string lower = lowercased(key);
    const bool shell = value.starts_with('!');
    if (shell) value.remove_prefix(1);
    if ((shell && (lower.starts_with("alias.") || lower.starts_with("credential."))) ||
        (!value.empty() && value != "true" && value != "false" && runsSetting(git, key))) {
      out.emplace_back(value);
    }
  };
  OptionReader reader(git.spec, words, 1);
  // words.size() stands for no subcommand. The loop stops at the first operand, since options
  // after it belong to the subcommand.
  size_t subcommand = words.size();
  while (auto argument = reader.next()) {
    if (argument->kind == Argument::Kind::operand) {
      subcommand = argument->at;
      break;
    }
    if (argument->value && listsOption(git.settingOptions, *argument)) {
      if (auto pair = readSetting(*argument->value)) setting(pair->first, pair->second);
    }
  }
  // «git config KEY VALUE» (or «git config set KEY VALUE») stores a setting the next git runs.
  if (subcommand < words.size() && words[subcommand] == "config") {
    std::span<const std::string> args = std::span(words).subspan(subcommand + 1);
    const ReadArguments read = readArguments(optionSpec("git config"), args);
    std::vector<std::string_view> operands = read.operands;
    if (!operands.empty() && operands.front() == "set") operands.erase(operands.begin());
    // A lone key only reads a setting, and the listed options list, get or remove, so neither
    // stores a command.
    if (operands.size() >= 2 && !read.has("l", " list get get-all get-regexp get-urlmatch unset unset-all ")) {
      setting(operands[0], operands[1]);
    }
  }
  return out;
}

std::vector<std::string> makeEvalTexts(const std::vector<std::string>& words) {
  return optionValues(words, optionSpec("make"), " eval ", "E");
}

// make accepts several -f options, so one "-" among them is enough.
bool makeReadsMakefileFromInput(const std::vector<std::string>& words) {
  auto files = optionValues(words, optionSpec("make"), " file makefile ", "f");
  return std::find(files.begin(), files.end(), "-") != files.end();
}

std::vector<std::string> cronTableCommands(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    if (line.empty() || line.starts_with('#')) continue;
    size_t firstBlank = line.find_first_of(" \t");
    // Only the first word is searched, so the "=" in «0 5 * * * A=1 cmd» does not make the line an
    // assignment.
    if (line.substr(0, std::min(firstBlank, line.size())).find('=') != std::string_view::npos) continue;  // NAME=value
    int fields = line.starts_with('@') ? 1 : 5;
    // Each turn drops one field and the blanks after it: «0 5 * * 1 rm x» leaves "rm x" after
    // five. A line with too few fields ends up empty and gives nothing.
    while (fields-- > 0 && !line.empty()) {
      line.remove_prefix(std::min(line.find_first_of(" \t"), line.size()));
      line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    }
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

std::vector<std::string> makefileCommands(std::string_view given) {
  std::string text = withEscapesRead(given);
  std::vector<std::string> out;
  auto recipe = [&](std::string_view line) {
    // Leading @, + and - tell make how to run the line and are not part of the command.
    line.remove_prefix(std::min(line.find_first_not_of("@+- \t"), line.size()));
    std::string command(line);
    // make writes a literal "$" as "$$". Going on from at + 1 keeps the surviving "$" from pairing
    // again, so "$$$$" becomes "$$".
    for (size_t at = command.find("$$"); at != std::string::npos; at = command.find("$$", at + 1)) {
      command.erase(at, 1);
    }
    if (!command.empty()) out.push_back(std::move(command));
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = std::string_view(text).substr(start, end - start);
    if (line.starts_with('\t')) {
      recipe(line);
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos && line.substr(colon + 1, 1) != "=") {
      // A rule may carry its recipe on its own line: «all: dep; rm x» gives "rm x". The test above
      // keeps out «NAME := value», whose semicolons start no recipe.
      if (size_t semicolon = line.find(';', colon); semicolon != std::string_view::npos) {
        recipe(line.substr(semicolon + 1));
      }
    }
    start = end + 1;
  }
  // The whole text is searched, since make expands these calls outside recipes too. A call nested
  // in another is found again as a result of its own.
  for (std::string_view opener : {"$(shell ", "${shell "}) {
    for (size_t at = text.find(opener); at != std::string::npos; at = text.find(opener, at + 1)) {
      const char close = opener[1] == '(' ? ')' : '}';
      int depth = 1;
      size_t j = at + opener.size();
      for (; j < text.size(); ++j) {
        // For «$(shell echo $(dir x))» depth goes 1, 2, 1, 0 and the text is "echo $(dir x)". An
        // unclosed call gives the rest of the text.
        if (text[j] == opener[1]) ++depth;
        if (text[j] == close && --depth == 0) break;
      }
      out.push_back(text.substr(at + opener.size(), j - at - opener.size()));
    }
  }
  return out;
}

}  // namespace velta::ShellCommandAnalyzer
