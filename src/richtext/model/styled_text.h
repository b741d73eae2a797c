// Styled text as plain values: a string cut into runs, each with a font spec and optional colour
// tokens, strikethrough and link. The views turn runs into character formats when they paint, so
// colours stay tokens here and follow light and dark without building the text again.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velta {

enum class FontWeight { regular, medium, semibold };

struct FontSpec {
  double size = 13;
  FontWeight weight = FontWeight::regular;
  bool monospaced = false;
  bool bold = false;
  bool italic = false;
  bool operator==(const FontSpec&) const = default;
};

// The design tokens styled text may carry; a run without a foreground takes the view's own.
enum class TextColor { accent, surfaceSecondary };

struct StyledRun {
  std::string text;  // UTF-8, never empty in a built text
  FontSpec font;
  std::optional<TextColor> foreground;
  std::optional<TextColor> background;
  bool strikethrough = false;
  std::optional<std::string> link;
  bool operator==(const StyledRun&) const = default;
};

struct StyledText {
  std::vector<StyledRun> runs;

  bool empty() const { return runs.empty(); }
  std::string plainText() const;
  // Adds a run; an empty piece adds nothing.
  void append(StyledRun run);
  void append(StyledText&& other);
  bool operator==(const StyledText&) const = default;
};

}  // namespace velta
