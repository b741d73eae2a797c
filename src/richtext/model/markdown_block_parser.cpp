#include "richtext/model/markdown_block_parser.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/text.h"
#include "richtext/model/markdown_input_bounds.h"
#include "richtext/model/markdown_tree.h"

namespace velta::MarkdownBlockParser {

namespace {

struct CacheKey {
  std::string text;  // the whole text: two texts never share an entry
  uint64_t fontBits = 0;
  bool operator==(const CacheKey&) const = default;
};

struct CacheKeyHash {
  size_t operator()(const CacheKey& key) const {
    return std::hash<std::string>{}(key.text) ^ (std::hash<uint64_t>{}(key.fontBits) * 0x9E3779B97F4A7C15ull);
  }
};

// A parse result in pieces: the blocks a streaming text settled are shared with the results of its
// longer versions, so keeping and dropping those results costs only their unsettled tails.
struct Pieces {
  std::vector<std::shared_ptr<const std::vector<MarkdownBlock>>> settled;
  std::vector<MarkdownBlock> rest;

  std::vector<MarkdownBlock> joined() const {
    size_t count = rest.size();
    for (const auto& piece : settled) count += piece->size();
    std::vector<MarkdownBlock> out;
    out.reserve(count);
    for (const auto& piece : settled) out.insert(out.end(), piece->begin(), piece->end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
};

struct Cache {
  std::mutex mutex;
  // Guarded by mutex.
  std::unordered_map<CacheKey, Pieces, CacheKeyHash> entries;
};

Cache& cache() {
  static Cache instance;
  return instance;
}

FontSpec systemFont(double size, FontWeight weight) { return FontSpec{.size = size, .weight = weight}; }

FontSpec styled(FontSpec base, bool bold, bool italic) {
  base.bold = base.bold || bold;
  base.italic = base.italic || italic;
  return base;
}

StyledRun run(std::string text, FontSpec font) { return StyledRun{.text = std::move(text), .font = font}; }

void linkRuns(StyledText& text, size_t first, const std::optional<std::string>& destination) {
  const bool linked = destination && isUrlReference(*destination);
  for (size_t i = first; i < text.runs.size(); ++i) {
    text.runs[i].foreground = TextColor::accent;
    if (linked) text.runs[i].link = *destination;
  }
}

// The concatenated inline content of `container`, walked without recursion so deeply nested
// emphasis costs heap, not stack.
StyledText inlineContent(MarkdownNode container, double fontSize, FontSpec baseFont) {
  struct Frame {
    MarkdownNodeKind kind;
    bool bold;
    bool italic;
    size_t firstRun;
  };
  StyledText out;
  std::vector<Frame> stack;
  MarkdownWalker walker(container);
  MarkdownNode node;
  bool entering = false;
  while (walker.next(node, entering)) {
    if (node == container) continue;
    const bool bold = !stack.empty() && stack.back().bold;
    const bool italic = !stack.empty() && stack.back().italic;
    const MarkdownNodeKind kind = node.kind();
    if (!entering) {
      if (stack.empty()) continue;
      const Frame frame = stack.back();
      stack.pop_back();
      if (frame.kind == MarkdownNodeKind::link) {
        linkRuns(out, frame.firstRun, node.destination());
      } else if (frame.kind == MarkdownNodeKind::image) {
        const std::optional<std::string> source = node.destination();
        if (out.runs.size() == frame.firstRun && source) out.append(run(*source, styled(baseFont, bold, italic)));
        linkRuns(out, frame.firstRun, source);
      } else if (frame.kind == MarkdownNodeKind::strikethrough) {
        for (size_t i = frame.firstRun; i < out.runs.size(); ++i) out.runs[i].strikethrough = true;
      }
      continue;
    }
    switch (kind) {
      case MarkdownNodeKind::text:
      case MarkdownNodeKind::htmlInline:
        out.append(run(std::string(node.literal()), styled(baseFont, bold, italic)));
        break;
      case MarkdownNodeKind::emphasis: stack.push_back({kind, bold, true, out.runs.size()}); break;
      case MarkdownNodeKind::strong: stack.push_back({kind, true, italic, out.runs.size()}); break;
      case MarkdownNodeKind::link:
      case MarkdownNodeKind::image:
      case MarkdownNodeKind::strikethrough: stack.push_back({kind, bold, italic, out.runs.size()}); break;
      case MarkdownNodeKind::code: {
        StyledRun code = run(std::string(node.literal()),
                             FontSpec{.size = std::max(fontSize - 1, 1.0), .monospaced = true});
        code.background = TextColor::surfaceSecondary;
        out.append(std::move(code));
        break;
      }
      case MarkdownNodeKind::softBreak: out.append(run(" ", styled(baseFont, bold, italic))); break;
      case MarkdownNodeKind::lineBreak: out.append(run("\n", styled(baseFont, bold, italic))); break;
      default:
        out.append(run(node.toMarkdown(), styled(baseFont, bold, italic)));
        walker.skipChildren(node);
        break;
    }
  }
  return out;
}

double headingScale(int level) {
  switch (level) {
    case 1: return 1.55;
    case 2: return 1.35;
    case 3: return 1.2;
    default: return 1.05;
  }
}

std::string withoutOneTrailingFeed(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return std::string(text);
}

MarkdownBlock::Alignment alignment(ColumnAlignment column) {
  switch (column) {
    case ColumnAlignment::center: return MarkdownBlock::Alignment::center;
    case ColumnAlignment::right: return MarkdownBlock::Alignment::trailing;
    default: return MarkdownBlock::Alignment::leading;
  }
}

MarkdownBlock::TableData convertTable(MarkdownNode table, double fontSize) {
  MarkdownBlock::TableData data;
  for (ColumnAlignment column : table.tableAlignments()) data.alignments.push_back(alignment(column));
  for (MarkdownNode row = table.firstChild(); row; row = row.nextSibling()) {
    if (row.kind() != MarkdownNodeKind::tableRow) continue;
    const bool header = row.isHeaderRow();
    const FontSpec base = systemFont(fontSize, header ? FontWeight::medium : FontWeight::regular);
    std::vector<StyledText> cells;
    for (MarkdownNode cell = row.firstChild(); cell; cell = cell.nextSibling()) {
      if (cell.kind() == MarkdownNodeKind::tableCell) cells.push_back(inlineContent(cell, fontSize, base));
    }
    if (header) {
      data.header = std::move(cells);
    } else {
      data.rows.push_back(std::move(cells));
    }
  }
  return data;
}

class Converter {
 public:
  Converter(double fontSize, int64_t counter) : fontSize_(fontSize), counter_(counter) {}

  int64_t counter() const { return counter_; }

  // The child blocks of a container whose blocks sit `depth` quote and list levels deep.
  std::vector<MarkdownBlock> convertBlocks(MarkdownNode container, int depth) {
    std::vector<MarkdownBlock> out;
    for (MarkdownNode child = container.firstChild(); child; child = child.nextSibling()) {
      convertBlock(child, depth, out);
    }
    return out;
  }

  // One child of the document.
  void convertTopLevel(MarkdownNode node, std::vector<MarkdownBlock>& out) { convertBlock(node, 0, out); }

 private:
  void convertBlock(MarkdownNode node, int depth, std::vector<MarkdownBlock>& out) {
    const MarkdownNodeKind kind = node.kind();
    const bool nests = kind == MarkdownNodeKind::blockQuote || kind == MarkdownNodeKind::bulletList ||
                       kind == MarkdownNodeKind::orderedList;
    if (nests && depth >= kMaxNesting) {
      flatten(node, out);
      return;
    }
    MarkdownBlock block;
    block.id = ++counter_;
    switch (kind) {
      case MarkdownNodeKind::blockQuote:
        block.kind = MarkdownBlock::Kind::quote;
        block.blocks = convertBlocks(node, depth + 1);
        break;
      case MarkdownNodeKind::bulletList:
      case MarkdownNodeKind::orderedList:
        block.kind = MarkdownBlock::Kind::list;
        block.list.ordered = kind == MarkdownNodeKind::orderedList;
        block.list.start = block.list.ordered ? node.listStart() : 1;
        for (MarkdownNode item = node.firstChild(); item; item = item.nextSibling()) {
          if (item.kind() != MarkdownNodeKind::item) continue;
          MarkdownBlock::ListItemData data;
          data.id = ++counter_;
          const TaskState task = item.taskState();
          if (task != TaskState::none) data.checked = task == TaskState::checked;
          data.blocks = convertBlocks(item, depth + 1);
          block.list.items.push_back(std::move(data));
        }
        break;
      default:
        if (!convertLeaf(node, kind, block)) return;
        break;
    }
    out.push_back(std::move(block));
  }

  // Blocks that hold no other blocks; false when the node yields none. The id is already drawn.
  bool convertLeaf(MarkdownNode node, MarkdownNodeKind kind, MarkdownBlock& block) {
    switch (kind) {
      case MarkdownNodeKind::heading: {
        const int level = node.headingLevel();
        block.kind = MarkdownBlock::Kind::heading;
        block.level = level;
        block.text = inlineContent(node, fontSize_, systemFont(fontSize_ * headingScale(level), FontWeight::semibold));
        return true;
      }
      case MarkdownNodeKind::paragraph:
        block.kind = MarkdownBlock::Kind::paragraph;
        block.text = inlineContent(node, fontSize_, systemFont(fontSize_, FontWeight::regular));
        return !block.text.empty();
      case MarkdownNodeKind::codeBlock:
        block.kind = MarkdownBlock::Kind::code;
        block.code = withoutOneTrailingFeed(node.literal());
        block.language = node.fenceInfo();
        return true;
      case MarkdownNodeKind::htmlBlock:
        // Shown as its source, never interpreted.
        block.kind = MarkdownBlock::Kind::code;
        block.code = withoutOneTrailingFeed(node.literal());
        block.language = "html";
        return true;
      case MarkdownNodeKind::table:
        block.kind = MarkdownBlock::Kind::table;
        block.table = convertTable(node, fontSize_);
        return true;
      case MarkdownNodeKind::thematicBreak: block.kind = MarkdownBlock::Kind::thematicBreak; return true;
      default: {
        std::string text = trimWhitespaceAndNewlines(node.toMarkdown());
        if (text.empty()) return false;
        block.kind = MarkdownBlock::Kind::paragraph;
        block.text.append(run(std::move(text), systemFont(fontSize_, FontWeight::regular)));
        return true;
      }
    }
  }

  // A quote or list past the deepest level: its leaf blocks join `out` in document order, with
  // ids drawn as if it had been nested, and without recursion however deep it goes.
  void flatten(MarkdownNode root, std::vector<MarkdownBlock>& out) {
    MarkdownWalker walker(root);
    MarkdownNode node;
    bool entering = false;
    while (walker.next(node, entering)) {
      if (!entering) continue;
      const MarkdownNodeKind kind = node.kind();
      switch (kind) {
        case MarkdownNodeKind::blockQuote:
        case MarkdownNodeKind::bulletList:
        case MarkdownNodeKind::orderedList:
        case MarkdownNodeKind::item: ++counter_; break;
        default: {
          MarkdownBlock block;
          block.id = ++counter_;
          if (convertLeaf(node, kind, block)) out.push_back(std::move(block));
          walker.skipChildren(node);
          break;
        }
      }
    }
  }

  double fontSize_;
  int64_t counter_ = 0;
};

std::optional<Pieces> lookup(const CacheKey& key) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  auto found = c.entries.find(key);
  if (found == c.entries.end()) return std::nullopt;
  return found->second;
}

void insert(CacheKey key, Pieces pieces) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (c.entries.size() >= kCacheLimit) c.entries.clear();
  c.entries.insert_or_assign(std::move(key), std::move(pieces));
}

// ---- streaming

// Appended text can change only the last top-level block of a document and the blocks its lines
// may still take over (a paragraph turning into a setext heading or a table, lazy lines, open
// fences, lists and quotes), with one exception: a link reference definition anywhere changes the
// links of every block. So a text with no possible definition keeps the blocks a longer text
// began with, up to a line that was already followed by the next block's first two lines, and
// only the rest is parsed again; that rest, parsed as a document of its own, gives what it gives
// inside the whole because every block before it was closed when its first line came.
struct Resume {
  uint64_t fontBits = 0;
  std::string lines;  // the source's complete lines: a text resumes here only when it starts so
  size_t end = 0;     // where the settled blocks stop in `lines`, at a line start
  std::vector<std::shared_ptr<const std::vector<MarkdownBlock>>> settled;
  int64_t counter = 0;  // ids the settled blocks used
};

// Texts streaming at once; like the cache, emptied whole when an insertion finds it full.
inline constexpr size_t kResumeLimit = 4;

struct Resumes {
  std::mutex mutex;
  // Guarded by mutex; the latest first.
  std::vector<std::shared_ptr<const Resume>> entries;
};

Resumes& resumes() {
  static Resumes instance;
  return instance;
}

std::shared_ptr<const Resume> findResume(std::string_view source, uint64_t fontBits) {
  std::vector<std::shared_ptr<const Resume>> entries;
  {
    Resumes& r = resumes();
    std::lock_guard lock(r.mutex);
    entries = r.entries;
  }
  std::shared_ptr<const Resume> best;
  for (const auto& entry : entries) {
    if (entry->fontBits != fontBits || !source.starts_with(entry->lines)) continue;
    if (!best || entry->end > best->end) best = entry;
  }
  return best;
}

// Puts `next`, when there is one, in the place of `replaced`.
void storeResume(std::shared_ptr<const Resume> next, const std::shared_ptr<const Resume>& replaced) {
  Resumes& r = resumes();
  std::lock_guard lock(r.mutex);
  if (replaced) std::erase(r.entries, replaced);
  if (!next) return;
  if (r.entries.size() >= kResumeLimit) r.entries.clear();
  r.entries.insert(r.entries.begin(), std::move(next));
}

// Line starts as the parser counts lines: "\n", "\r\n" and a lone "\r" end one.
struct Lines {
  explicit Lines(std::string_view text) {
    starts.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (text[i] != '\n' && text[i] != '\r') continue;
      // A "\r" at the very end may yet become "\r\n": that line is not known to be complete.
      if (text[i] == '\r' && i + 1 == text.size()) break;
      starts.push_back(i + 1);
    }
    complete = int(starts.size()) - 1;
  }
  // The line, counted from 1, that holds offset `at`.
  int lineOf(size_t at) const { return int(std::upper_bound(starts.begin(), starts.end(), at) - starts.begin()); }
  size_t startOf(int line) const { return starts[size_t(line - 1)]; }
  // The end of the last complete line.
  size_t completeEnd() const { return starts.back(); }

  std::vector<size_t> starts;
  int complete = 0;
};

struct TopBlock {
  MarkdownNode node;
  int first = 0;
  int last = 0;
};

// Whether `text` may hold a link reference definition: every one has a label followed at once by
// a colon, and none sits inside a top-level code or HTML block.
bool mayDefineLinks(std::string_view text, const Lines& lines, const std::vector<TopBlock>& top) {
  for (size_t at = text.find("]:"); at != std::string_view::npos; at = text.find("]:", at + 2)) {
    const int line = lines.lineOf(at);
    const bool literal = std::any_of(top.begin(), top.end(), [&](const TopBlock& block) {
      const MarkdownNodeKind kind = block.node.kind();
      return (kind == MarkdownNodeKind::codeBlock || kind == MarkdownNodeKind::htmlBlock) && block.first > 0 &&
             block.first <= line && line <= block.last;
    });
    if (!literal) return true;
  }
  return false;
}

// The index of the first top-level block that appended text may still change: blocks before it
// end before its first line, and its first two lines are complete. Positions the parser lost
// (a paragraph a table split off) and a byte order mark (dropped at a document's start) bar a cut.
size_t firstUnsettled(std::string_view text, const Lines& lines, const std::vector<TopBlock>& top) {
  for (size_t i = top.size(); i-- > 1;) {
    const TopBlock& block = top[i];
    const TopBlock& before = top[i - 1];
    if (block.first < 1 || before.first < 1 || block.first <= before.last) continue;
    if (block.first + 1 > lines.complete) continue;
    if (text.substr(lines.startOf(block.first)).starts_with("\xEF\xBB\xBF")) continue;
    return i;
  }
  return 0;
}

struct Outcome {
  Pieces blocks;
  std::shared_ptr<const Resume> next;  // none when nothing new settled or links may be defined
};

// Parses `source` after what `base` settled; none when the rest may define links, which a parse
// of the whole must then see.
std::optional<Outcome> parseAfter(std::string_view source, const std::shared_ptr<const Resume>& base,
                                  double fontSize) {
  const size_t from = base ? base->end : 0;
  const std::string_view rest = source.substr(from);
  const MarkdownDocument document = MarkdownDocument::parse(rest);
  const Lines lines(rest);
  std::vector<TopBlock> top;
  for (MarkdownNode child = document.root().firstChild(); child; child = child.nextSibling()) {
    top.push_back({child, child.startLine(), child.endLine()});
  }
  const bool mayDefine = mayDefineLinks(rest, lines, top);
  if (mayDefine && base) return std::nullopt;
  const size_t cut = mayDefine ? 0 : firstUnsettled(rest, lines, top);
  Converter converter(fontSize, base ? base->counter : 0);
  Outcome outcome;
  if (base) outcome.blocks.settled = base->settled;
  if (cut > 0) {
    auto settled = std::make_shared<std::vector<MarkdownBlock>>();
    for (size_t i = 0; i < cut; ++i) converter.convertTopLevel(top[i].node, *settled);
    outcome.blocks.settled.push_back(std::move(settled));
    auto next = std::make_shared<Resume>();
    next->fontBits = std::bit_cast<uint64_t>(fontSize);
    next->lines = std::string(source.substr(0, from + lines.completeEnd()));
    next->end = from + lines.startOf(top[cut].first);
    next->settled = outcome.blocks.settled;
    next->counter = converter.counter();
    outcome.next = std::move(next);
  }
  for (size_t i = cut; i < top.size(); ++i) converter.convertTopLevel(top[i].node, outcome.blocks.rest);
  return outcome;
}

Pieces parseSource(std::string_view source, double fontSize) {
  const std::shared_ptr<const Resume> base = findResume(source, std::bit_cast<uint64_t>(fontSize));
  std::optional<Outcome> outcome = parseAfter(source, base, fontSize);
  if (!outcome) {
    // A possible definition stays in every longer text: later ones start afresh.
    storeResume(nullptr, base);
    outcome = parseAfter(source, nullptr, fontSize);
  } else if (outcome->next) {
    storeResume(std::move(outcome->next), base);
  }
  return std::move(outcome->blocks);
}

bool isUnreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
bool isSubDelim(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Every character of `part` is a pchar (plus `extra`), percent signs starting valid escapes.
bool allOf(std::string_view part, std::string_view extra) {
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '%') {
      if (i + 2 >= part.size()) return false;
      if (!isHex(part[i + 1]) || !isHex(part[i + 2])) return false;
      i += 2;
      continue;
    }
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || extra.find(c) != std::string_view::npos) continue;
    return false;
  }
  return true;
}

}  // namespace

bool isUrlReference(std::string_view text) {
  if (text.empty()) return false;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    if (!allOf(rest.substr(hash + 1), "/?")) return false;
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    if (!allOf(rest.substr(question + 1), "/?")) return false;
    rest = rest.substr(0, question);
  }
  // A colon before the first slash ends a scheme, which must be well formed.
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon < rest.find('/')) {
    const std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    rest = rest.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash == std::string_view::npos ? authority.size() : slash);
    // An IP literal in brackets may hold colons and dots only beside hex digits.
    if (size_t open = authority.find('['); open != std::string_view::npos) {
      const size_t close = authority.find(']', open);
      if (close == std::string_view::npos) return false;
      if (!allOf(authority.substr(open + 1, close - open - 1), "")) return false;
      authority = std::string_view();
    }
    if (!allOf(authority, "")) return false;
  }
  return allOf(rest, "/");
}

std::vector<MarkdownBlock> parse(std::string_view text, double fontSize) {
  CacheKey key{std::string(text), std::bit_cast<uint64_t>(fontSize)};
  if (auto cached = lookup(key)) return cached->joined();
  Pieces pieces = parseSource(boundForParser(repairUtf8(text)), fontSize);
  std::vector<MarkdownBlock> blocks = pieces.joined();
  insert(std::move(key), std::move(pieces));
  return blocks;
}

std::vector<MarkdownBlock> parseWhole(std::string_view text, double fontSize) {
  return parseAfter(boundForParser(repairUtf8(text)), nullptr, fontSize)->blocks.joined();
}

size_t cachedEntryCount() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  return c.entries.size();
}

void clearCache() {
  {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
  }
  Resumes& r = resumes();
  std::lock_guard lock(r.mutex);
  r.entries.clear();
}

}  // namespace velta::MarkdownBlockParser
