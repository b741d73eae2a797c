#include "richtext/model/syntax_highlighter.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/text.h"

namespace velta {

std::string_view tokenClassName(TokenClass token) {
  switch (token) {
    case TokenClass::plain: return "plain";
    case TokenClass::keyword: return "keyword";
    case TokenClass::string: return "string";
    case TokenClass::comment: return "comment";
    case TokenClass::number: return "number";
    case TokenClass::type: return "type";
    case TokenClass::functionCall: return "functionCall";
    case TokenClass::property: return "property";
    case TokenClass::attribute: return "attribute";
  }
  return "plain";
}

namespace SyntaxHighlighter {

namespace {

struct Profile {
  std::unordered_set<std::string> keywords;
  std::string lineComment;  // empty: none
  std::string blockOpen;    // empty: none
  std::string blockClose;
  std::string stringDelimiters;
  std::string identifierExtras;
  std::string attributePrefixes;
  bool caseInsensitiveKeywords = false;
  bool colonMeansProperty = false;
  bool hashIsNumberPrefix = false;
  bool stringKeyAsProperty = false;
  bool isMarkup = false;
};

std::unordered_set<std::string> words(std::string_view list) {
  std::unordered_set<std::string> out;
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    if (end > start) out.emplace(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

struct ProfileRow {
  std::string_view names;
  Profile profile;
};

enum Flag : unsigned { kCaseInsensitive = 1, kColonProperty = 2, kHashNumber = 4, kStringKey = 8, kMarkup = 16 };

Profile make(std::unordered_set<std::string> keywords, std::string lineComment, std::string blockOpen,
             std::string blockClose, std::string strings, std::string extras, std::string prefixes,
             unsigned flags = 0) {
  return Profile{std::move(keywords),     std::move(lineComment), std::move(blockOpen),
                 std::move(blockClose),   std::move(strings),     std::move(extras),
                 std::move(prefixes),     (flags & kCaseInsensitive) != 0,
                 (flags & kColonProperty) != 0, (flags & kHashNumber) != 0,
                 (flags & kStringKey) != 0,     (flags & kMarkup) != 0};
}

const std::unordered_map<std::string, const Profile*>& profiles() {
  static const std::vector<ProfileRow> rows = [] {
    std::vector<ProfileRow> r;
    r.push_back({"swift", make(words("func let var if else guard switch case default for while repeat in return import struct class "
                        "enum protocol extension where as is try catch throw throws rethrows async await actor init "
                        "deinit self Self super nil true false public private internal fileprivate open static final "
                        "lazy weak unowned mutating nonmutating override defer typealias associatedtype some any "
                        "break continue fallthrough do get set willSet didSet inout subscript operator indirect "
                        "convenience required optional dynamic"),
                  "//", "/*", "*/", "\"", "", "@#")});
    r.push_back({"python py python3", make(words("def class if elif else for while in return import from as with try except finally raise "
                        "lambda pass break continue global nonlocal yield assert del not and or is None True False "
                        "async await match case self"),
                  "#", "", "", "\"'", "", "@")});
    r.push_back({"javascript js jsx typescript ts tsx", make(words("function const let var if else for while do switch case default return break continue new "
                        "delete typeof instanceof in of class extends super this import export from as async await "
                        "yield try catch finally throw void null undefined true false static get set interface type "
                        "enum implements declare readonly namespace public private protected abstract satisfies keyof "
                        "infer never unknown any string number boolean object symbol bigint"),
                  "//", "/*", "*/", "\"'`", "$", "@")});
    r.push_back({"json jsonc", make(words("true false null"), "//", "/*", "*/", "\"", "", "", kStringKey)});
    r.push_back({"html xml svg xhtml", make({}, "", "<!--", "-->", "\"'", "-", "", kMarkup)});
    r.push_back({"css scss less", make(words("important inherit initial unset auto none revert"), "", "/*", "*/", "\"'", "-", "@",
                  kColonProperty | kHashNumber)});
    r.push_back({"bash sh zsh shell console", make(words("if then else elif fi for while until do done case esac function in select time coproc echo "
                        "cd export local return exit read set unset shift source alias eval exec printf test true "
                        "false sudo trap declare"),
                  "#", "", "", "\"'", "-", "$")});
    r.push_back({"sql", make(words("select from where insert into values update delete set create table drop alter index view "
                        "join inner left right outer full cross on as and or not null primary key foreign references "
                        "group by order having limit offset distinct union all exists between like in is case when "
                        "then else end count sum avg min max desc asc with constraint unique default begin commit "
                        "rollback transaction"),
                  "--", "/*", "*/", "'\"", "", "", kCaseInsensitive)});
    r.push_back({"go golang", make(words("func package import var const type struct interface map chan go defer if else for range "
                        "switch case default return break continue fallthrough select goto true false nil iota make "
                        "new len cap append copy delete panic recover error string int int8 int16 int32 int64 uint "
                        "uint8 uint16 uint32 uint64 bool byte rune float32 float64 complex64 complex128 any"),
                  "//", "/*", "*/", "\"'`", "", "")});
    r.push_back({"rust rs", make(words("fn let mut const static if else match for while loop in return break continue struct enum "
                        "trait impl pub use mod crate self Self super where as ref move async await dyn unsafe extern "
                        "type true false Some None Ok Err String str i8 i16 i32 i64 i128 u8 u16 u32 u64 u128 f32 f64 "
                        "usize isize bool char Box Vec Option Result"),
                  "//", "/*", "*/", "\"", "", "#")});
    r.push_back({"c cpp c++ cc cxx h hpp objc objective-c objectivec m mm", make(words("int char float double void long short signed unsigned if else for while do switch case "
                        "default return break continue struct union enum typedef const static extern inline sizeof "
                        "goto volatile register auto bool true false class public private protected virtual override "
                        "final template typename namespace using new delete this nullptr try catch throw constexpr "
                        "noexcept friend operator explicit mutable id instancetype nonatomic strong weak copy readonly "
                        "readwrite assign nil YES NO"),
                  "//", "/*", "*/", "\"'", "", "@#")});
    return r;
  }();
  static const std::unordered_map<std::string, const Profile*> byName = [] {
    std::unordered_map<std::string, const Profile*> map;
    for (const ProfileRow& row : rows) {
      for (const std::string& name : words(row.names)) map.emplace(name, &row.profile);
    }
    return map;
  }();
  return byName;
}

const Profile* profileFor(const std::optional<std::string>& language) {
  if (!language) return nullptr;
  const auto& table = profiles();
  auto found = table.find(lowercased(trimWhitespace(*language)));
  return found == table.end() ? nullptr : found->second;
}

enum CharFlag : uint8_t { kLetter = 1, kNumber = 2, kWhite = 4, kUpper = 8, kHex = 16 };

struct Char {
  uint32_t begin;  // byte offset
  int16_t ascii;   // the character when it is one ASCII byte, else -1
  uint8_t flags;   // of the first code point
};

uint8_t flagsOf(UChar32 c) {
  if (c < 0x80) {
    uint8_t f = 0;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) f |= kLetter;
    if (c >= 'A' && c <= 'Z') f |= kUpper;
    if (c >= '0' && c <= '9') f |= kNumber | kHex;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) f |= kHex;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) f |= kWhite;
    return f;
  }
  uint8_t f = 0;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) f |= kLetter;
  if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) f |= kNumber;
  if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) f |= kWhite;
  if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) f |= kUpper;
  if ((c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46)) f |= kHex;
  return f;
}

std::vector<Char> characters(std::string_view text) {
  std::vector<Char> chars;
  chars.reserve(text.size());
  if (asciiRunLength(text) == text.size()) {
    // Among ASCII characters only CR LF forms a cluster of two.
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        chars.push_back({uint32_t(i), -1, flagsOf('\r')});
        ++i;
        continue;
      }
      chars.push_back({uint32_t(i), int16_t(text[i]), flagsOf(UChar32(text[i]))});
    }
    return chars;
  }
  size_t offset = 0;
  for (std::string_view cluster : graphemeClusters(text)) {
    int32_t at = 0;
    UChar32 first = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), at, int32_t(cluster.size()), first);
    if (first < 0) first = 0xFFFD;
    const bool single = cluster.size() == 1;
    chars.push_back({uint32_t(offset), int16_t(single ? cluster[0] : -1), flagsOf(first)});
    offset += cluster.size();
  }
  return chars;
}

class Tokenizer {
 public:
  Tokenizer(std::string_view text, const Profile& profile)
      : text_(text), profile_(profile), chars_(characters(text)), n_(chars_.size()) {}

  std::vector<HighlightRun> run() {
    while (i_ < n_) step();
    flushPlain(n_);
    return std::move(runs_);
  }

 private:
  static constexpr int kNone = -1;
  static constexpr int kOther = 0x100;  // a character that is not one ASCII byte

  int at(size_t k) const { return chars_[k].ascii; }
  bool has(size_t k, uint8_t flag) const { return (chars_[k].flags & flag) != 0; }
  bool in(std::string_view set, size_t k) const { return at(k) >= 0 && set.find(char(at(k))) != std::string_view::npos; }
  int previousOf(size_t k) const { return at(k) >= 0 ? at(k) : kOther; }
  size_t byte(size_t k) const { return k < n_ ? chars_[k].begin : text_.size(); }

  bool matches(std::string_view seq, size_t pos) const {
    if (pos + seq.size() > n_) return false;
    for (size_t k = 0; k < seq.size(); ++k) {
      if (at(pos + k) != seq[k]) return false;
    }
    return true;
  }

  int nextSignificant(size_t pos) const {
    while (pos < n_ && (at(pos) == ' ' || at(pos) == '\t')) ++pos;
    return pos < n_ ? previousOf(pos) : kNone;
  }

  bool isWordChar(size_t k) const { return has(k, kLetter | kNumber) || at(k) == '_' || in(profile_.identifierExtras, k); }

  void flushPlain(size_t end) {
    if (plainStart_ < end) runs_.push_back({std::string(text_.substr(byte(plainStart_), byte(end) - byte(plainStart_))), TokenClass::plain});
    plainStart_ = end;
  }

  void emit(size_t end, TokenClass token) {
    flushPlain(i_);
    runs_.push_back({std::string(text_.substr(byte(i_), byte(end) - byte(i_))), token});
    i_ = end;
    plainStart_ = end;
  }

  size_t findClose(std::string_view close, size_t from) const {
    for (size_t k = from; k < n_; ++k) {
      if (matches(close, k)) return k + close.size();
    }
    return n_;
  }

  void step() {
    const int c = at(i_);
    if (!profile_.blockOpen.empty() && matches(profile_.blockOpen, i_)) {
      emit(findClose(profile_.blockClose, i_ + profile_.blockOpen.size()), TokenClass::comment);
      previous_ = kNone;
      return;
    }
    if (!profile_.lineComment.empty() && matches(profile_.lineComment, i_)) {
      size_t end = i_ + profile_.lineComment.size();
      while (end < n_ && at(end) != '\n') ++end;
      emit(end, TokenClass::comment);
      previous_ = kNone;
      return;
    }
    if (in(profile_.stringDelimiters, i_)) {
      const char quote = char(c);
      const std::string triple(3, quote);
      size_t end;
      if (matches(triple, i_)) {
        end = findClose(triple, i_ + 3);
      } else {
        size_t j = i_ + 1;
        while (j < n_) {
          if (at(j) == '\\') {
            j += 2;
          } else if (at(j) == quote) {
            ++j;
            break;
          } else {
            ++j;
          }
        }
        end = std::min(j, n_);
      }
      const bool key = profile_.stringKeyAsProperty && nextSignificant(end) == ':';
      emit(end, key ? TokenClass::property : TokenClass::string);
      previous_ = quote;
      return;
    }
    if (has(i_, kNumber) || (profile_.hashIsNumberPrefix && c == '#' && i_ + 1 < n_ && has(i_ + 1, kHex))) {
      size_t end = i_ + 1;
      while (end < n_ && (has(end, kLetter | kNumber) || at(end) == '.' || at(end) == '_')) ++end;
      previous_ = previousOf(end - 1);
      emit(end, TokenClass::number);
      return;
    }
    if (in(profile_.attributePrefixes, i_) && i_ + 1 < n_ &&
        (has(i_ + 1, kLetter) || at(i_ + 1) == '_' || in(profile_.identifierExtras, i_ + 1))) {
      size_t end = i_ + 1;
      while (end < n_ && isWordChar(end)) ++end;
      previous_ = previousOf(end - 1);
      emit(end, TokenClass::attribute);
      return;
    }
    if (has(i_, kLetter) || c == '_' || in(profile_.identifierExtras, i_)) {
      size_t end = i_;
      while (end < n_ && isWordChar(end)) ++end;
      const TokenClass token = classifyWord(end);
      previous_ = previousOf(end - 1);
      if (token == TokenClass::plain) {
        i_ = end;
      } else {
        emit(end, token);
      }
      return;
    }
    if (!has(i_, kWhite)) previous_ = previousOf(i_);
    ++i_;
  }

  TokenClass classifyWord(size_t end) const {
    std::string word(text_.substr(byte(i_), byte(end) - byte(i_)));
    if (profile_.caseInsensitiveKeywords) word = lowercased(word);
    if (profile_.keywords.contains(word)) return TokenClass::keyword;
    const int next = nextSignificant(end);
    if (profile_.isMarkup) {
      if (previous_ == '<' || previous_ == '/' || previous_ == '!') return TokenClass::keyword;
      if (next == '=') return TokenClass::property;
      return TokenClass::plain;
    }
    if (previous_ == '.') return TokenClass::property;
    if (next == '(') return TokenClass::functionCall;
    if (has(i_, kUpper)) return TokenClass::type;
    if (profile_.colonMeansProperty && next == ':') return TokenClass::property;
    return TokenClass::plain;
  }

  std::string_view text_;
  const Profile& profile_;
  std::vector<Char> chars_;
  size_t n_;
  size_t i_ = 0;
  size_t plainStart_ = 0;
  int previous_ = kNone;
  std::vector<HighlightRun> runs_;
};

struct CacheKey {
  std::string code;  // the whole code: two texts never share an entry
  std::string language;
  std::string base;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& key) const {
    const std::hash<std::string> h;
    return h(key.code) ^ (h(key.language) * 31) ^ (h(key.base) * 0x9E3779B97F4A7C15ull);
  }
};

struct Cache {
  std::mutex mutex;
  // Guarded by mutex.
  std::unordered_map<CacheKey, std::vector<HighlightRun>, CacheKeyHash> entries;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

}  // namespace

std::vector<HighlightRun> highlight(std::string_view code, const std::optional<std::string>& language,
                                    std::string_view baseColor) {
  if (code.empty()) return {};
  const Profile* profile = profileFor(language);
  if (profile == nullptr) return {HighlightRun{std::string(code), TokenClass::plain}};
  CacheKey key{std::string(code), lowercased(*language), std::string(baseColor)};
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto found = c.entries.find(key); found != c.entries.end()) return found->second;
  }
  std::vector<HighlightRun> runs = Tokenizer(code, *profile).run();
  {
    std::lock_guard lock(c.mutex);
    if (c.entries.size() >= kCacheLimit) c.entries.clear();
    c.entries.insert_or_assign(std::move(key), runs);
  }
  return runs;
}

bool hasProfile(const std::optional<std::string>& language) { return profileFor(language) != nullptr; }

std::vector<std::string> languageNames() {
  std::vector<std::string> names;
  for (const auto& [name, profile] : profiles()) names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

size_t cachedEntryCount() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

void clearCache() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}

}  // namespace SyntaxHighlighter

}  // namespace velta
