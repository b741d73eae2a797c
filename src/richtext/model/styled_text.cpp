#include "richtext/model/styled_text.h"

namespace velta {

std::string StyledText::plainText() const {
  std::string text;
  for (const StyledRun& run : runs) text += run.text;
  return text;
}

void StyledText::append(StyledRun run) {
  if (run.text.empty()) return;
  runs.push_back(std::move(run));
}

void StyledText::append(StyledText&& other) {
  for (StyledRun& run : other.runs) runs.push_back(std::move(run));
}

}  // namespace velta
