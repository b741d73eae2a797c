/*
 * Pins how safety modes, action kinds, risk levels and stored policy rules are read, written and
 * compared. Values pass through the JSON decoders and encoders, and unknown or incomplete input
 * must raise DecodingError instead of yielding a default. The tests share no state, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include "safety/terms/action_request.h"
#include "safety/terms/risk_assessment.h"
#include "model/safety_mode.h"
#include "safety/terms/stored_policy_rules.h"

namespace velta {
namespace safety_vocabulary_test {
namespace {

TEST(SafetyVocabulary, ModesReadOnlyTheirExactRawValues) {
  EXPECT_EQ(coding::decode<SafetyMode>(Json("autonomous")), SafetyMode::autonomous);
  // Wrong case, a leading space and an empty text must each be refused: the decoder may neither
  // trim nor fold case.
  for (const char* text : {"Autonomous", " autonomous", ""}) {
    EXPECT_THROW(coding::decode<SafetyMode>(Json(text)), DecodingError) << text;
  }
  EXPECT_EQ(coding::encode(SafetyMode::guarded), Json("guarded"));
  EXPECT_EQ(safetyModeIdentifier(SafetyMode::manual), "manual");
  auto all = allSafetyModes();
  // The order of the modes counts too. The extra parentheses keep the macro from splitting the
  // braced list at its commas.
  EXPECT_EQ(std::vector<SafetyMode>(all.begin(), all.end()),
            (std::vector<SafetyMode>{SafetyMode::manual, SafetyMode::guarded, SafetyMode::autonomous}));
}

TEST(SafetyVocabulary, KindsAndLevels) {
  using Kind = ActionRequest::Kind;
  using Level = RiskAssessment::Level;
  EXPECT_EQ(coding::decode<Kind>(Json("fileWriteOutsideWorkspace")), Kind::fileWriteOutsideWorkspace);
  EXPECT_THROW(coding::decode<Kind>(Json("fileRead")), DecodingError);
  EXPECT_EQ(coding::encode(Level::destructive), Json("destructive"));
  // Three neighbouring comparisons fix the whole order, from safe up to elevated.
  EXPECT_LT(Level::safe, Level::mutating);
  EXPECT_LT(Level::mutating, Level::destructive);
  EXPECT_LT(Level::destructive, Level::elevated);
}

TEST(SafetyVocabulary, RulesCompareTextsExactly) {
  EXPECT_NE((StoredPolicyRule{"bash", "brew list"}), (StoredPolicyRule{"bash", "brew list "}));
  EXPECT_NE((StoredPolicyRule{"bash", "npm publish"}), (StoredPolicyRule{"Bash", "npm publish"}));
  EXPECT_EQ((StoredPolicyRule{"bash", "x"}), (StoredPolicyRule{"bash", "x"}));
  std::hash<StoredPolicyRule> hash;
  // Equal rules must hash alike, or unordered containers would miss them; nothing is asked of the
  // hashes of unequal rules.
  EXPECT_EQ(hash({"bash", "x"}), hash({"bash", "x"}));
}

TEST(SafetyVocabulary, RulesDocumentNeedsBothLists) {
  struct Row {
    const char* name;
    const char* json;
    // nullopt means the text must be refused with DecodingError; an empty StoredPolicyRules is a
    // valid result.
    std::optional<StoredPolicyRules> expected;
  } rows[] = {
      {"allow_only", R"({"allow": []})", std::nullopt},
      {"both_empty", R"({"allow": [], "deny": []})", StoredPolicyRules{}},
      {"rule_without_pattern", R"({"allow": [{"kind": "bash"}], "deny": []})", std::nullopt},
      {"other_keys_ignored", R"({"allow": [{"kind": "osascript", "pattern": "x", "note": 1}], "deny": [], "v": 2})",
       StoredPolicyRules{{{"osascript", "x"}}, {}}},
  };
  for (const auto& row : rows) {
    if (row.expected) {
      EXPECT_EQ(StoredPolicyRules::fromJSON(Json::parse(row.json)), *row.expected) << row.name;
    } else {
      EXPECT_THROW(StoredPolicyRules::fromJSON(Json::parse(row.json)), DecodingError) << row.name;
    }
  }
}

TEST(SafetyVocabulary, RulesFileTextSortsKeys) {
  StoredPolicyRules rules{{{"bash", "brew list"}}, {}};
  EXPECT_EQ(encodeJSONFile(rules.toJSON()),
            encodeJSONFile(Json::parse(R"({"allow": [{"kind": "bash", "pattern": "brew list"}], "deny": []})")));
  // Both sides above come from the same encoder, so only positions in the text can show the key
  // order.
  std::string text = encodeJSONFile(rules.toJSON());
  EXPECT_LT(text.find("\"allow\""), text.find("\"deny\""));
  EXPECT_LT(text.find("\"kind\""), text.find("\"pattern\""));
}

}  // namespace
}  // namespace safety_vocabulary_test
}  // namespace velta
