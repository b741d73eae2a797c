// Case-blind substring search as the user's locale sees it: both texts are case-folded by ICU's
// full folding (so "STRASSE" finds "straße"), with the Turkic dotted and dotless i kept apart in
// Turkish and Azerbaijani. Plain C++; a matcher is used by one thread at a time.
#pragma once

#include <string>
#include <string_view>

namespace velta {

class LocalizedTextMatcher {
 public:
  // `localeName` as ICU names locales ("tr_TR", "de"); empty means ICU's default locale.
  explicit LocalizedTextMatcher(std::string_view needle, std::string_view localeName = {});

  // True when the folded `haystack` contains the folded needle; an empty needle is in every text.
  bool foundIn(std::string_view haystack);

 private:
  void fold(std::string_view text, std::string& out) const;

  bool turkic_ = false;
  std::string needle_;
  std::string folded_;  // reused between calls
};

}  // namespace velta
