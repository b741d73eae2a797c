// Markdown text to blocks, for a body font size. Every text yields blocks (maybe none); invalid
// UTF-8 is repaired first. Results are kept in a small process-wide cache keyed by the text
// itself and the font size. A text that extends one parsed shortly before (an answer streaming
// in) reuses the blocks that the extension cannot change and parses only the rest. Safe from any
// thread; no lock is held while parsing.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "richtext/model/markdown_block.h"

namespace velta::MarkdownBlockParser {

// Quotes and lists nested deeper than this are laid out at this depth; nothing is dropped.
inline constexpr int kMaxNesting = 16;
// An insertion that finds this many entries empties the cache first.
inline constexpr size_t kCacheLimit = 33;

std::vector<MarkdownBlock> parse(std::string_view text, double fontSize);
// The same blocks from a parse of the whole text that neither reads nor fills the cache and
// resumes no earlier text (tests and benchmarks).
std::vector<MarkdownBlock> parseWhole(std::string_view text, double fontSize);

// Entries now in the cache (tests and benchmarks).
size_t cachedEntryCount();
void clearCache();

// True when `text` is a URI reference as RFC 3986 writes it (absolute or relative, non-empty).
bool isUrlReference(std::string_view text);

}  // namespace velta::MarkdownBlockParser
