#include "state/notice_text.h"

#include <cctype>

#include "platform/text.h"

namespace velta {

Notice listingNotice(std::string title, std::string_view heading, const std::vector<std::string>& items,
                     std::string_view ending) {
  Notice notice{std::move(title), std::string(heading), {}};
  bool shortened = items.size() > kNoticeItemsShown;
  for (size_t i = 0; i < items.size() && i < kNoticeItemsShown; ++i) {
    notice.message += '\n';
    if (graphemeCount(items[i]) > kNoticeItemCharacters) {
      notice.message += graphemePrefix(items[i], kNoticeItemCharacters) + "…";
      shortened = true;
    } else {
      notice.message += items[i];
    }
  }
  if (items.size() > kNoticeItemsShown) {
    notice.message += "\n… and " + std::to_string(items.size() - kNoticeItemsShown) + " more — Show Details lists them all.";
  } else if (shortened) {
    notice.message += "\nShow Details shows them whole.";
  }
  if (!ending.empty()) {
    notice.message += '\n';
    notice.message += ending;
  }
  if (shortened) {
    for (const std::string& item : items) {
      if (!notice.details.empty()) notice.details += '\n';
      notice.details += item;
    }
  }
  return notice;
}

std::string failureIdentity(const Notice& notice) {
  return failureIdentity(notice.title + '\n' + notice.message + '\n' + notice.details);
}

std::string failureIdentity(std::string_view text) {
  constexpr std::string_view marker = ".tmp-";
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
    size_t end = at + marker.size();
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, from, at - from);
    out += ".tmp-*";
    from = end;
  }
  out.append(text, from);
  return out;
}

}  // namespace velta
