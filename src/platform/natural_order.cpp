#include "platform/natural_order.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>

namespace velta {

namespace {

icu::Collator* collator() {
  // A collator is costly to build and not to be shared between threads: each thread keeps one.
  thread_local std::unique_ptr<icu::Collator> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // The C locale maps to a collation in code-point order (every capital before "a"); a file
    // browser's order is the root collation there.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !made) return std::unique_ptr<icu::Collator>();
    made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    made->setStrength(icu::Collator::TERTIARY);
    return made;
  }();
  return instance.get();
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
  if (icu::Collator* c = collator()) {
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = c->compareUTF8(icu::StringPiece(a.data(), int32_t(a.size())),
                                             icu::StringPiece(b.data(), int32_t(b.size())), status);
    if (U_SUCCESS(status) && result != UCOL_EQUAL) return result == UCOL_LESS ? -1 : 1;
  }
  // Equal to the collator (or no collator): byte order keeps the result total.
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

}  // namespace velta
