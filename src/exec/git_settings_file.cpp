/*
 * Parses git settings text into entries that carry their byte ranges, and edits such text by
 * cutting those ranges out and appending new sections. One Reader goes by reference through parse,
 * sectionName and valueText, so each helper takes up where the last one stopped. withValues parses
 * its input, builds the new text, then parses that again and returns it only when both readings
 * agree. includedFiles works on parsed entries and never looks at the disk.
 */
#include "exec/git_settings_file.h"

#include <filesystem>

namespace velta::gitsettings {

namespace {

// git's own character classes: ASCII only, and its space is blank, tab, newline and return.
bool space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool alnum(int c) { return alpha(c) || (c >= '0' && c <= '9'); }
bool keyChar(int c) { return alnum(c) || c == '-'; }
char lower(int c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); }

// Reads as git's reader does: a return before a newline is dropped, the end reads as a newline.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // The end shows only after a read beyond the last byte: eof() turns true on the call that
  // returns the made-up newline, so callers ask it after next(), not before.
  int next() {
    if (at_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    int c = static_cast<unsigned char>(text_[at_++]);
    if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') c = text_[at_++];
    return c;
  }
  bool eof() const { return eof_; }
  size_t at() const { return at_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool eof_ = false;
};

// After "[": the section, and its subsection when quoted; false where git refuses it.
bool sectionName(Reader& in, std::string& name) {
  for (;;) {
    int c = in.next();
    if (in.eof()) return false;
    if (c == ']') return true;
    // Only a quoted subsection may follow the blank. [remote "Origin"] gives remote.Origin with
    // its case kept, while [remote.Origin] passes through lower() and gives remote.origin.
    if (space(c)) {
      do {
        if (c == '\n') return false;
        c = in.next();
      } while (space(c));
      if (c != '"') return false;
      name += '.';
      for (;;) {
        c = in.next();
        if (c == '\n') return false;
        if (c == '"') break;
        // The character after a backslash is taken as it is: \" adds a quote without ending the
        // name, and \t adds a plain t.
        if (c == '\\') {
          c = in.next();
          if (c == '\n') return false;
        }
        name += char(c);
      }
      return in.next() == ']';
    }
    if (!keyChar(c) && c != '.') return false;
    name += lower(c);
  }
}

// After "=": the value up to its line's end, continued lines joined; nothing where git refuses it.
std::optional<std::string> valueText(Reader& in) {
  std::string value;
  bool quote = false, comment = false;
  // Blanks are held back until another character follows, so those at the end or before a comment
  // vanish: x y # z gives x y. Each one written is a space, even where a tab stood.
  size_t spaces = 0;
  for (;;) {
    int c = in.next();
    if (c == '\n') {
      if (quote) return std::nullopt;
      return value;
    }
    if (comment) continue;
    if (space(c) && !quote) {
      if (!value.empty()) ++spaces;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(spaces, ' ');
    spaces = 0;
    if (c == '\\') {
      c = in.next();
      switch (c) {
        // The lines join and an open quote stays open. A backslash as the last byte lands here
        // too, on the made-up newline; the next read returns another, which ends the loop.
        case '\n':
          continue;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case '\\':
        case '"': break;
        default: return std::nullopt;
      }
      value += char(c);
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value += char(c);
  }
}

}  // namespace

std::optional<std::vector<Entry>> parse(std::string_view text) {
  std::vector<Entry> entries;
  Reader in(text);
  std::string section;  // with its dot, once there is one
  bool comment = false;
  static constexpr unsigned char kBom[] = {0xef, 0xbb, 0xbf};
  size_t bom = 0;
  bool atStart = true;
  for (;;) {
    int c = in.next();
    if (atStart) {
      // The mark counts only whole and at the very start: after EF BB, a byte other than BF
      // refuses the text. Entry offsets still count its three bytes.
      if (!in.eof() && bom < 3 && c == kBom[bom]) {
        if (++bom == 3) atStart = false;
        continue;
      }
      if (bom != 0) return std::nullopt;  // part of a mark only
      atStart = false;
    }
    if (c == '\n') {
      if (in.eof()) return entries;
      comment = false;
      continue;
    }
    if (comment || space(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      section.clear();
      if (!sectionName(in, section) || section.empty()) return std::nullopt;
      section += '.';
      continue;
    }
    if (!alpha(c)) return std::nullopt;
    Entry entry;
    // at() already stands past the first letter. The range leaves out what precedes the name on
    // its line, so cutting the entry from [core] bare = true keeps the header.
    entry.begin = in.at() - 1;
    entry.key = section + lower(c);
    for (;;) {
      c = in.next();
      if (in.eof() || !keyChar(c)) break;
      entry.key += lower(c);
    }
    while (c == ' ' || c == '\t') c = in.next();
    if (c != '\n') {
      if (c != '=') return std::nullopt;
      entry.value = valueText(in);
      if (!entry.value) return std::nullopt;
    }
    entry.end = in.at();
    entries.push_back(std::move(entry));
    if (in.eof()) return entries;
  }
}

namespace {

// Quotes always go round the value, since without them valueText would drop outer blanks and
// anything from # or ; on. A return may stay raw: a newline after it is written as \n, so the
// Reader does not merge the two.
std::optional<std::string> quotedValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\0': return std::nullopt;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// "[section]" or "[section \"sub\"]" and the name for `key`; nothing when it has no section or
// cannot be spelled.
std::optional<std::pair<std::string, std::string>> headerAndName(const std::string& key) {
  // The outermost dots bound the subsection, which may hold dots itself: branch.v1.2.merge gives
  // [branch "v1.2"] and merge.
  const size_t first = key.find('.'), last = key.rfind('.');
  // A section may be empty only with a subsection: [ "sub"].
  if (first == std::string::npos || (first == 0 && first == last) || last + 1 >= key.size()) return std::nullopt;
  const std::string sectionName = key.substr(0, first), name = key.substr(last + 1);
  for (char c : sectionName) {
    // parse lowers these letters, so an upper-case one would come back as a different key.
    if (!keyChar(c) || lower(c) != c) return std::nullopt;
  }
  if (!alpha(name.front())) return std::nullopt;
  for (char c : name) {
    if (!keyChar(c) || lower(c) != c) return std::nullopt;
  }
  if (first == last) return std::make_pair("[" + sectionName + "]", name);
  std::string header = "[" + sectionName + " \"";
  for (char c : key.substr(first + 1, last - first - 1)) {
    if (c == '\n' || c == '\0') return std::nullopt;
    if (c == '"' || c == '\\') header += '\\';
    header += c;
  }
  return std::make_pair(header + "\"]", name);
}

}  // namespace

std::optional<std::string> withValues(std::string_view text, const std::set<std::string>& keys,
                                      const std::map<std::string, std::vector<std::optional<std::string>>>& values) {
  const auto entries = parse(text);
  if (!entries) return std::nullopt;
  std::string out;
  size_t from = 0;
  for (const Entry& entry : *entries) {
    if (keys.count(entry.key) == 0) continue;
    // Entries come in file order, so `from` only moves forward. Section headers stay, even one
    // left with no entries.
    out.append(text.substr(from, entry.begin - from));
    from = entry.end;
  }
  out.append(text.substr(from));
  std::string added;
  for (const std::string& key : keys) {
    auto given = values.find(key);
    if (given == values.end() || given->second.empty()) continue;
    auto spelled = headerAndName(key);
    if (!spelled) return std::nullopt;
    added += spelled->first + "\n";
    for (const auto& value : given->second) {
      added += "\t" + spelled->second;
      if (value) {
        auto quoted = quotedValue(*value);
        if (!quoted) return std::nullopt;
        added += " = " + *quoted;
      }
      added += "\n";
    }
  }
  // A blank line first ends a value the last line continues.
  if (!added.empty()) out += (out.empty() ? "" : out.back() == '\n' ? "\n" : "\n\n") + added;
  // Read back as meant, every other entry as it was, or not written at all.
  auto check = parse(out);
  if (!check) return std::nullopt;
  std::vector<std::pair<std::string, std::optional<std::string>>> meant, got;
  // `meant` lists the kept entries, then the new ones in the order of `keys`, just as they were
  // appended. Equal lists therefore prove that no key, value or position changed, repeated keys
  // included.
  for (const Entry& entry : *entries) {
    if (keys.count(entry.key) == 0) meant.emplace_back(entry.key, entry.value);
  }
  for (const std::string& key : keys) {
    auto given = values.find(key);
    if (given == values.end()) continue;
    for (const auto& value : given->second) meant.emplace_back(key, value);
  }
  for (const Entry& entry : *check) got.emplace_back(entry.key, entry.value);
  return meant == got ? std::optional<std::string>(out) : std::nullopt;
}

std::vector<std::string> includedFiles(const std::vector<Entry>& entries, const std::string& file,
                                       const std::string& home) {
  std::vector<std::string> out;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  for (const Entry& entry : entries) {
    // includeif.path passes both the prefix and the suffix test with one shared dot, and
    // includeif..path has an empty condition; the length test drops both.
    const bool include = entry.key == "include.path" ||
                         (entry.key.starts_with("includeif.") && entry.key.ends_with(".path") &&
                          entry.key.size() > std::string_view("includeif..path").size());
    if (!include || !entry.value || entry.value->empty()) continue;
    const std::string& value = *entry.value;
    std::filesystem::path path;
    if (value.starts_with("~/")) {
      if (home.empty()) continue;
      path = std::filesystem::path(home) / value.substr(2);
    } else if (value.front() == '~') {
      continue;  // another user's home: none of this program's places
    } else if (value.front() == '/') {
      path = value;
    } else {
      path = folder / value;
    }
    // Trailing slashes go too, so /a/b/../c/ becomes /a/c; the size test keeps / itself from
    // becoming empty.
    std::string normal = path.lexically_normal().native();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    out.push_back(std::move(normal));
  }
  return out;
}

}  // namespace velta::gitsettings
