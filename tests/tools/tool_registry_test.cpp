// The registry: lookup, argument parsing and validation, and how failures become results.
#include "tools/tool_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "safety/policy/policy_ruling.h"
#include "tool_harness.h"
#include "tools/applescript_tool.h"
#include "tools/shell_tool.h"

namespace velta {
namespace tool_registry_test {
namespace {

using ::testing::ElementsAre;
using namespace velta::testing;

// Joined in registration order, as the unknown-tool message lists them. A change to the standard
// set has to be made here, in the ElementsAre list and in the expected count of the first test.
const std::string kStandardNames = "bash, osascript, read_file, write_file, edit_file, list_dir, search_files";

// A tool whose behaviour a test supplies.
class ScriptedTool : public NamedTool {
 public:
  // The body may be left empty when a test reads only the schema; running execute on such a tool
  // would throw std::bad_function_call.
  ScriptedTool(std::string name, std::function<ToolExecutionResult()> body, JSONValue schema = JSONValue::emptyObject())
      : NamedTool(std::move(name), "scripted"), body_(std::move(body)), schema_(std::move(schema)) {}
  JSONValue parametersSchema() const override { return schema_; }
  // Arguments and context are ignored, so whatever the body returns or throws reaches the registry
  // unchanged.
  ToolExecutionResult execute(const JSONValue&, const ToolExecutionContext&) const override { return body_(); }

 private:
  std::function<ToolExecutionResult()> body_;
  JSONValue schema_;
};

// The harness only lends its context. The call goes to a separate registry holding just the
// scripted tool, so a name like write_file cannot reach the standard tool. An exception that the
// registry lets out also leaves this function.
ToolResult runScripted(const std::string& name, std::function<ToolExecutionResult()> body) {
  ToolHarness harness;
  ToolRegistry registry({std::make_shared<ScriptedTool>(name, std::move(body))});
  return registry.execute({"call-1", name, "{}", std::nullopt}, harness.context());
}

TEST(ToolRegistry, StandardSetInOrderSharingOneExecutor) {
  ToolHarness harness;
  EXPECT_THAT(harness.registry.toolNames(),
              ElementsAre("bash", "osascript", "read_file", "write_file", "edit_file", "list_dir", "search_files"));
  auto specs = harness.registry.toolSpecs();
  // An ASSERT, because the loop below uses these positions to index tools().
  ASSERT_EQ(specs.size(), 7u);
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& tool = *harness.registry.tools()[i];
    EXPECT_EQ(specs[i].name, tool.name());
    EXPECT_EQ(specs[i].description, tool.description());
    EXPECT_EQ(JSONValue::parse(specs[i].parametersJSONSchema), tool.parametersSchema()) << tool.name();
    // The comparison above looks at parsed values and would accept extra blanks. Parsing and
    // dumping again must give the very same text, which pins the written form too.
    EXPECT_EQ(Json::parse(specs[i].parametersJSONSchema).dump(), specs[i].parametersJSONSchema) << "compact JSON";
  }
  // The casts give null when a tool is missing or of another class, so both are checked before
  // they are used.
  auto shell = std::dynamic_pointer_cast<const ShellTool>(harness.registry.tool("bash"));
  auto script = std::dynamic_pointer_cast<const AppleScriptTool>(harness.registry.tool("osascript"));
  ASSERT_TRUE(shell && script);
  // Shared pointers compare by address: both tools must hold the very service the harness made,
  // not an equal one of their own.
  EXPECT_EQ(shell->executor(), harness.executor);
  EXPECT_EQ(script->executor(), harness.executor);
}

TEST(ToolRegistry, KeepsTheFirstToolOfADuplicateName) {
  auto first = std::make_shared<ScriptedTool>("t", [] { return ToolExecutionResult::success("first"); });
  auto second = std::make_shared<ScriptedTool>("t", [] { return ToolExecutionResult::success("second"); });
  ToolRegistry registry({first, second});
  EXPECT_THAT(registry.toolNames(), ElementsAre("t"));
  // The two tools share their name and description, so only the pointer shows which was kept. The
  // later one is dropped without replacing the first.
  EXPECT_EQ(registry.tool("t"), first);
}

struct CallCase {
  const char* name;
  std::string tool;
  std::string arguments;
  std::string expected;
};

void PrintTo(const CallCase& row, std::ostream* os) { *os << row.name; }

class RegistryCall : public ::testing::TestWithParam<CallCase> {};

// Each answer must match in full, including the call id and the error flag that errorResult sets.
// The bad call also has to end before anyone is asked for approval or anything is written to the
// audit log.
TEST_P(RegistryCall, AnswersBadCallsForTheModel) {
  ToolHarness harness;
  const auto& row = GetParam();
  EXPECT_EQ(harness.call(row.tool, row.arguments), errorResult(row.expected));
  EXPECT_TRUE(harness.approvals->asked().empty());
  EXPECT_TRUE(harness.entries().empty());
}

// In quotes this makes 302 characters of JSON. The message shows the first 100, the opening quote
// and 99 x's, so the closing quote is missing from the expected text.
const std::string k300 = std::string(300, 'x');

// The rows also fix the order of the checks. In MissingBeforeWrongType, path has the wrong type
// and new_string is absent, and only the absence is reported. A null counts as present and so
// fails on its type, while a blank command is a string yet gets the same answer as a missing one.
// The deeply nested arrays must come back as invalid JSON instead of exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryCall,
    ::testing::Values(
        CallCase{"EmptyArgumentsAreTheEmptyObject", "bash", "", "bash: missing required parameter `command`."},
        CallCase{"BlankArgumentsAreTheEmptyObject", "bash", " \n\t ", "bash: missing required parameter `command`."},
        CallCase{"ArrayIsNoObject", "bash", "[1, 2]", "The arguments for bash must be a JSON object, got: [1, 2]."},
        CallCase{"LongNonObjectIsQuotedInPart", "bash", "\"" + k300 + "\"",
                 "The arguments for bash must be a JSON object, got: \"" + std::string(99, 'x') + "."},
        CallCase{"UnclosedObject", "bash", "{\"command\": \"ls\"",
                 "The arguments for bash were not valid JSON. Re-issue the call with a well-formed JSON object."},
        CallCase{"HostileNesting", "bash", std::string(100000, '[') + std::string(100000, ']'),
                 "The arguments for bash were not valid JSON. Re-issue the call with a well-formed JSON object."},
        CallCase{"PlanToolIsNotHeld", "update_plan", "{}",
                 "Unknown tool \u201cupdate_plan\u201d. Available tools: " + kStandardNames + "."},
        CallCase{"NamesAreCaseSensitive", "Bash", "{}",
                 "Unknown tool \u201c" "Bash\u201d. Available tools: " + kStandardNames + "."},
        CallCase{"WrongType", "bash", R"({"command": "ls", "timeout_seconds": "30"})",
                 "bash: parameter `timeout_seconds` should be integer, got string."},
        CallCase{"MissingBeforeWrongType", "edit_file", R"({"path": 3, "old_string": "a"})",
                 "edit_file: missing required parameter `new_string`."},
        CallCase{"NullIsPresentButNoString", "bash", R"({"command": null})",
                 "bash: parameter `command` should be string, got null."},
        CallCase{"BlankCommand", "bash", R"({"command": "   "})", "bash: missing required parameter `command`."}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty message means no complaint, either because the value fits or because the type word is
// not one that is tested.
struct TypeCase {
  const char* name;
  JSONValue value;
  std::string expected;
  std::optional<std::string> message;
};

void PrintTo(const TypeCase& row, std::ostream* os) { *os << row.name; }

class RegistryTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(RegistryTypes, TestsTheSchemaTypeWord) {
  const auto& row = GetParam();
  EXPECT_EQ(ToolRegistry::typeMismatch(row.value, row.expected, "k", "t"), row.message);
}

// Uses the same "k" and "t" that the test passes in: mismatch("integer", "number") gives "t:
// parameter `k` should be integer, got number."
std::optional<std::string> mismatch(const std::string& expected, const std::string& actual) {
  return "t: parameter `k` should be " + expected + ", got " + actual + ".";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryTypes,
    ::testing::Values(TypeCase{"IntegralDoubleIsInteger", 30.0, "integer", std::nullopt},
                      TypeCase{"NegativeZeroIsInteger", -0.0, "integer", std::nullopt},
                      TypeCase{"FractionIsNoInteger", 2.5, "integer", mismatch("integer", "number")},
                      TypeCase{"InfinityIsANumber", INFINITY, "integer", mismatch("integer", "number")},
                      TypeCase{"IntegerIsANumber", 3.0, "number", std::nullopt},
                      TypeCase{"OneIsNoBoolean", 1.0, "boolean", mismatch("boolean", "integer")},
                      TypeCase{"BooleanIsNoNumber", true, "number", mismatch("number", "boolean")},
                      TypeCase{"NullIsNoString", JSONValue(), "string", mismatch("string", "null")},
                      TypeCase{"ObjectIsNoArray", JSONValue::emptyObject(), "array", mismatch("array", "object")},
                      TypeCase{"ArrayIsNoObject", JSONValue::Array{}, "object", mismatch("object", "array")},
                      TypeCase{"NullWordIsNotTested", 5.0, "null", std::nullopt},
                      TypeCase{"OtherCaseIsNotTested", 5.0, "String", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The 7 in required is no name and is skipped; b has no usable schema, c has no type and cwd is
// not declared, so their values go unchecked.
TEST(ToolRegistry, ValidationReadsOnlyWhatItKnows) {
  JSONValue schema = *JSONValue::parse(R"({"required": ["a", 7], "properties": {"a": {"type": "string"},
      "b": "not an object", "c": {"description": "no type"}}})");
  auto check = [&](const char* args) { return ToolRegistry::validate(*JSONValue::parse(args), schema, "t"); };
  EXPECT_EQ(check(R"({"a": "x", "b": 1, "c": [], "cwd": "/"})"), std::nullopt);
  EXPECT_EQ(check(R"({"b": 1})"), "t: missing required parameter `a`.");
  // Arguments or a schema that are no object give no complaint here. For arguments, the registry's
  // own call path answers that case, as the ArrayIsNoObject row shows.
  EXPECT_EQ(ToolRegistry::validate(JSONValue::Array{}, schema, "t"), std::nullopt);
  EXPECT_EQ(ToolRegistry::validate(*JSONValue::parse("{}"), JSONValue("schema"), "t"), std::nullopt);
}

TEST(ToolRegistry, ToolFailuresBecomeResults) {
  // The lambdas that only throw need the written return type; otherwise it would be deduced as
  // void and they would not convert to the body's function type.
  EXPECT_EQ(runScripted("write_file", []() -> ToolExecutionResult { throw std::runtime_error("disk full"); }),
            errorResult("write_file failed: disk full"));
  EXPECT_EQ(runScripted("x", []() -> ToolExecutionResult { throw PolicyDenied("no way"); }),
            errorResult("Action denied by the safety policy: no way"));
  // An int is no std::exception and has no message to pass on, so the fixed text stands in.
  EXPECT_EQ(runScripted("x", []() -> ToolExecutionResult { throw 42; }), errorResult("x failed: unknown error"));
  // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, and the call
  // still counts as a success.
  EXPECT_EQ(runScripted("x", [] { return ToolExecutionResult::success("bad \xFF byte"); }),
            okResult("bad \xEF\xBF\xBD byte"));
}

TEST(ToolRegistry, CancellationIsTheOnlyErrorThatLeaves) {
  // Were cancellation turned into a result like the other failures, the caller would see an
  // ordinary failed call and could carry on.
  EXPECT_THROW(runScripted("x", []() -> ToolExecutionResult { throw ToolCancelled(); }), ToolCancelled);
}

// JSON has no infinity, and FF is not valid text. In both cases the whole schema gives way to the
// bare object type, including the parts that could have been written. The empty bodies are fine
// because only toolSpec is called.
TEST(ToolRegistry, UnwritableSchemaFallsBackToAnObject) {
  ScriptedTool infinite("x", {}, JSONValue::Object{{"type", "object"}, {"max", INFINITY}});
  ScriptedTool badText("y", {}, JSONValue::Object{{"type", "\xFF"}});
  EXPECT_EQ(infinite.toolSpec().parametersJSONSchema, R"({"type":"object"})");
  EXPECT_EQ(badText.toolSpec().parametersJSONSchema, R"({"type":"object"})");
}

}  // namespace
}  // namespace tool_registry_test
}  // namespace velta
