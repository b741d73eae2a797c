// A thin document tree over cmark-gfm: CommonMark with the table, strikethrough and task-list
// extensions and smart punctuation; bare web addresses are not autolinked and raw HTML is kept
// as HTML nodes (never rendered). Nodes are views into their document and live as long as it.
// Parsing and reading are safe from any thread; one document belongs to one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;
struct cmark_iter;

namespace velta {

enum class MarkdownNodeKind {
  document,
  blockQuote,
  bulletList,
  orderedList,
  item,
  codeBlock,
  htmlBlock,
  paragraph,
  heading,
  thematicBreak,
  table,
  tableRow,
  tableCell,
  text,
  softBreak,
  lineBreak,
  code,
  htmlInline,
  emphasis,
  strong,
  link,
  image,
  strikethrough,
  other,
};

enum class ColumnAlignment { none, left, center, right };
enum class TaskState { none, unchecked, checked };

class MarkdownNode {
 public:
  MarkdownNode() = default;
  explicit MarkdownNode(cmark_node* node) : node_(node) {}
  explicit operator bool() const { return node_ != nullptr; }
  bool operator==(const MarkdownNode&) const = default;

  MarkdownNodeKind kind() const;
  MarkdownNode firstChild() const;
  MarkdownNode nextSibling() const;

  int headingLevel() const;
  // A text node's string, a code span's code, a code block's content, raw HTML.
  std::string_view literal() const;
  // The fence info string; none when empty.
  std::optional<std::string> fenceInfo() const;
  int listStart() const;
  TaskState taskState() const;  // of a list item
  std::vector<ColumnAlignment> tableAlignments() const;
  bool isHeaderRow() const;
  // A link's destination or an image's source; none when absent.
  std::optional<std::string> destination() const;
  // The node written back as Markdown with the default formatting.
  std::string toMarkdown() const;
  // The first and last source lines of a block, counted from 1; 0 when the parser kept none.
  int startLine() const;
  int endLine() const;

  cmark_node* raw() const { return node_; }

 private:
  cmark_node* node_ = nullptr;
};

class MarkdownDocument {
 public:
  // `text` must be valid UTF-8 (NULs are replaced by the parser).
  static MarkdownDocument parse(std::string_view text);
  MarkdownNode root() const { return MarkdownNode(root_.get()); }

 private:
  struct Free {
    void operator()(cmark_node* node) const;
  };
  std::unique_ptr<cmark_node, Free> root_;
};

// Visits a subtree in pre-order without recursion: every container node is seen when entered
// and when left, leaves once (entering).
class MarkdownWalker {
 public:
  explicit MarkdownWalker(MarkdownNode root);
  // False when the walk is over.
  bool next(MarkdownNode& node, bool& entering);
  // Goes on after `node`'s subtree; `node` must be the node just entered.
  void skipChildren(MarkdownNode node);

 private:
  struct Free {
    void operator()(cmark_iter* iter) const;
  };
  std::unique_ptr<cmark_iter, Free> iter_;
};

}  // namespace velta
