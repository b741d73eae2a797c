/*
 * Turns text into a cmark-gfm tree and translates the library's C calls into the types of the
 * header. MarkdownDocument::parse attaches the extensions, feeds the text and keeps the root;
 * MarkdownNode then reads single nodes through a bare pointer, and MarkdownWalker steps an
 * iterator over a subtree. The document owns the whole tree, so it must outlive the nodes, walkers
 * and string views taken from it. The extension pointers are shared by parse and taskState, which
 * compares against the same one that was attached.
 */
#include "richtext/model/markdown_tree.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace velta {

namespace {

struct Extensions {
  cmark_syntax_extension* table = nullptr;
  cmark_syntax_extension* strikethrough = nullptr;
  cmark_syntax_extension* tasklist = nullptr;
};

// The registry is global to the library: filled once, then only read.
const Extensions& extensions() {
  // A function-local static is initialized once even when several threads arrive together, so the
  // registration needs no lock of its own.
  static const Extensions found = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return Extensions{cmark_find_syntax_extension("table"), cmark_find_syntax_extension("strikethrough"),
                      cmark_find_syntax_extension("tasklist")};
  }();
  return found;
}

bool typeIs(cmark_node* node, const char* name) {
  const char* type = cmark_node_get_type_string(node);
  return type != nullptr && std::strcmp(type, name) == 0;
}

}  // namespace

// Frees the node with all its descendants, which is why only the root is held by an owning
// pointer.
void MarkdownDocument::Free::operator()(cmark_node* node) const { cmark_node_free(node); }
void MarkdownWalker::Free::operator()(cmark_iter* iter) const { cmark_iter_free(iter); }

MarkdownDocument MarkdownDocument::parse(std::string_view text) {
  const Extensions& ext = extensions();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_SOURCEPOS);
  for (cmark_syntax_extension* e : {ext.table, ext.strikethrough, ext.tasklist}) {
    // The lookup gives null for a name that is not registered; parsing then goes on without that
    // syntax.
    if (e != nullptr) cmark_parser_attach_syntax_extension(parser, e);
  }
  cmark_parser_feed(parser, text.data(), text.size());
  MarkdownDocument document;
  // The finished tree belongs to the caller and survives the parser, so the parser can be freed
  // right after.
  document.root_.reset(cmark_parser_finish(parser));
  cmark_parser_free(parser);
  return document;
}

MarkdownNodeKind MarkdownNode::kind() const {
  switch (cmark_node_get_type(node_)) {
    case CMARK_NODE_DOCUMENT: return MarkdownNodeKind::document;
    case CMARK_NODE_BLOCK_QUOTE: return MarkdownNodeKind::blockQuote;
    case CMARK_NODE_LIST:
      return cmark_node_get_list_type(node_) == CMARK_ORDERED_LIST ? MarkdownNodeKind::orderedList
                                                                    : MarkdownNodeKind::bulletList;
    case CMARK_NODE_ITEM: return MarkdownNodeKind::item;
    case CMARK_NODE_CODE_BLOCK: return MarkdownNodeKind::codeBlock;
    case CMARK_NODE_HTML_BLOCK: return MarkdownNodeKind::htmlBlock;
    case CMARK_NODE_PARAGRAPH: return MarkdownNodeKind::paragraph;
    case CMARK_NODE_HEADING: return MarkdownNodeKind::heading;
    case CMARK_NODE_THEMATIC_BREAK: return MarkdownNodeKind::thematicBreak;
    case CMARK_NODE_TEXT: return MarkdownNodeKind::text;
    case CMARK_NODE_SOFTBREAK: return MarkdownNodeKind::softBreak;
    case CMARK_NODE_LINEBREAK: return MarkdownNodeKind::lineBreak;
    case CMARK_NODE_CODE: return MarkdownNodeKind::code;
    case CMARK_NODE_HTML_INLINE: return MarkdownNodeKind::htmlInline;
    case CMARK_NODE_EMPH: return MarkdownNodeKind::emphasis;
    case CMARK_NODE_STRONG: return MarkdownNodeKind::strong;
    case CMARK_NODE_LINK: return MarkdownNodeKind::link;
    case CMARK_NODE_IMAGE: return MarkdownNodeKind::image;
    default: break;
  }
  // The extensions' node types are numbered at registration; their names are fixed.
  if (typeIs(node_, "table")) return MarkdownNodeKind::table;
  // The library names a header row "table_header" although it has the same node type as other
  // rows; both become tableRow here, and isHeaderRow tells them apart.
  if (typeIs(node_, "table_row") || typeIs(node_, "table_header")) return MarkdownNodeKind::tableRow;
  if (typeIs(node_, "table_cell")) return MarkdownNodeKind::tableCell;
  if (typeIs(node_, "strikethrough")) return MarkdownNodeKind::strikethrough;
  return MarkdownNodeKind::other;
}

MarkdownNode MarkdownNode::firstChild() const { return MarkdownNode(cmark_node_first_child(node_)); }
MarkdownNode MarkdownNode::nextSibling() const { return MarkdownNode(cmark_node_next(node_)); }

int MarkdownNode::headingLevel() const { return cmark_node_get_heading_level(node_); }

std::string_view MarkdownNode::literal() const {
  const char* text = cmark_node_get_literal(node_);
  // The view borrows the node's own string; nodes that carry no literal give an empty view.
  return text ? std::string_view(text) : std::string_view();
}

std::optional<std::string> MarkdownNode::fenceInfo() const {
  const char* info = cmark_node_get_fence_info(node_);
  if (info == nullptr || *info == '\0') return std::nullopt;
  return std::string(info);
}

int MarkdownNode::listStart() const { return cmark_node_get_list_start(node_); }

TaskState MarkdownNode::taskState() const {
  cmark_syntax_extension* tasklist = extensions().tasklist;
  // The extension marks the items it recognized as its own, so a plain list item stops here as
  // none instead of being reported as unchecked.
  if (tasklist == nullptr || cmark_node_get_syntax_extension(node_) != tasklist) return TaskState::none;
  return cmark_gfm_extensions_get_tasklist_item_checked(node_) ? TaskState::checked : TaskState::unchecked;
}

std::vector<ColumnAlignment> MarkdownNode::tableAlignments() const {
  std::vector<ColumnAlignment> alignments;
  const uint16_t columns = cmark_gfm_extensions_get_table_columns(node_);
  // One byte per column: a delimiter row ":--|--:|---" gives 'l', 'r' and 0, which become left,
  // right and none. A node that is not a table has no marks and yields an empty vector.
  const uint8_t* marks = cmark_gfm_extensions_get_table_alignments(node_);
  if (marks == nullptr) return alignments;
  for (uint16_t i = 0; i < columns; ++i) {
    switch (marks[i]) {
      case 'l': alignments.push_back(ColumnAlignment::left); break;
      case 'c': alignments.push_back(ColumnAlignment::center); break;
      case 'r': alignments.push_back(ColumnAlignment::right); break;
      default: alignments.push_back(ColumnAlignment::none); break;
    }
  }
  return alignments;
}

bool MarkdownNode::isHeaderRow() const { return cmark_gfm_extensions_get_table_row_is_header(node_) != 0; }

std::optional<std::string> MarkdownNode::destination() const {
  const char* url = cmark_node_get_url(node_);
  // Only a null counts as absent: an empty destination comes back as an empty string, unlike
  // fenceInfo, which folds empty into none.
  if (url == nullptr) return std::nullopt;
  return std::string(url);
}

std::string MarkdownNode::toMarkdown() const {
  // Width 0 turns line wrapping off. The buffer is allocated by the library and owned by the
  // caller, so it is copied and then released with free, which accepts null.
  char* text = cmark_render_commonmark(node_, CMARK_OPT_DEFAULT, 0);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

int MarkdownNode::startLine() const { return cmark_node_get_start_line(node_); }
int MarkdownNode::endLine() const { return cmark_node_get_end_line(node_); }

// `root` must hold a node, because next() uses the iterator without a null check. The walk
// includes the root itself.
MarkdownWalker::MarkdownWalker(MarkdownNode root) : iter_(cmark_iter_new(root.raw())) {}

bool MarkdownWalker::next(MarkdownNode& node, bool& entering) {
  const cmark_event_type event = cmark_iter_next(iter_.get());
  // At the end `node` and `entering` keep their last values.
  if (event == CMARK_EVENT_DONE || event == CMARK_EVENT_NONE) return false;
  node = MarkdownNode(cmark_iter_get_node(iter_.get()));
  entering = event == CMARK_EVENT_ENTER;
  return true;
}

void MarkdownWalker::skipChildren(MarkdownNode node) {
  // Resetting to the exit event makes it the current one, so the following next() moves past it:
  // the caller gets no leaving event for a skipped node and must not wait for one to undo state
  // set on entering.
  cmark_iter_reset(iter_.get(), node.raw(), CMARK_EVENT_EXIT);
}

}  // namespace velta
