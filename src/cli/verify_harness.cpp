#include "cli/verify_harness.h"

#include <algorithm>
#include <iostream>

#include "cli/run_options.h"
#include "cli/verify_check.h"
#include "cli/verify_report.h"
#include "providers/model_catalog_data.h"
#include "providers/provider_clients.h"

namespace velta::VerifyHarness {

namespace {

using namespace std::chrono_literals;

// The argument after the first one equal to `flag`, taken as it is.
std::optional<std::string> value(std::string_view flag, const std::vector<std::string>& arguments) {
  auto it = std::find(arguments.begin(), arguments.end(), flag);
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  return *(it + 1);
}

// The pause after a model, kept long enough for each vendor's rate limits.
std::chrono::milliseconds pauseAfter(ProviderID provider) {
  if (provider == ProviderID::cerebras) return 10s;
  if (provider == ProviderID::mistral) return 2s;
  return 1200ms;
}
constexpr std::chrono::milliseconds kPauseBeforeRetry = 2s;

// "openai, anthropic, …, custom"
std::string providerNames() {
  std::string names;
  for (ProviderID provider : allProviders()) {
    if (!names.empty()) names += ", ";
    names += providerRawValue(provider);
  }
  return names;
}

class Sweep {
 public:
  explicit Sweep(const VerifyEnvironment& environment)
      : env_(environment),
        out_(environment.out ? *environment.out : std::cout),
        err_(environment.err ? *environment.err : std::cerr),
        services_{*environment.clock, *environment.sleeper, *environment.deadlineTimer, environment.stop} {}

  int run(const std::vector<std::string>& arguments) {
    // A limit that is misread would sweep, and bill, every provider instead of the one asked for.
    for (const std::string& argument : arguments) {
      if (auto message = AgentCLI::attachedValueMessage(argument, {"--provider", "--model"})) {
        err_ << *message << "\n";
        return 64;
      }
    }
    // Skipped, but named: a misspelt limit would otherwise sweep, and bill, every provider.
    // Read as value() reads them: a flag, and whatever follows one, is taken.
    auto isFlag = [](const std::string& argument) { return argument == "--provider" || argument == "--model"; };
    for (size_t i = 1; i < arguments.size(); ++i) {
      if (arguments[i] == "--verify" || isFlag(arguments[i]) || isFlag(arguments[i - 1])) continue;
      err_ << AgentCLI::ignoredArgumentLine(arguments[i]) << "\n";
    }
    std::optional<ProviderID> limit;
    if (auto provider = value("--provider", arguments)) {
      limit = providerFromRawValue(*provider);
      if (!limit) {
        err_ << "No provider is called “" << *provider << "”. Use one of: " << providerNames() << ".\n";
        return 64;
      }
    }

    std::vector<AIModel> models;
    for (const auto& model : ModelCatalogData::all()) {
      if (model.agentCapable()) models.push_back(model);
    }
    if (limit) {
      std::erase_if(models, [&](const AIModel& model) { return model.provider != *limit; });
    }
    if (auto wanted = value("--model", arguments)) {
      std::erase_if(models, [&](const AIModel& model) {
        return model.id != *wanted && std::string(providerRawValue(model.provider)) + "/" + model.id != *wanted;
      });
      if (models.empty()) {
        err_ << "No agent-capable model matches “" << *wanted << "”.\n";
        return 64;
      }
    }

    std::vector<std::pair<ProviderID, std::vector<AIModel>>> visits;
    for (auto id : builtInProviders()) {
      std::vector<AIModel> own;
      std::copy_if(models.begin(), models.end(), std::back_inserter(own),
                   [id](const AIModel& model) { return model.provider == id; });
      if (!own.empty()) visits.emplace_back(id, std::move(own));
    }
    size_t withKey = 0;
    for (const auto& [id, own] : visits) withKey += apiKey(id) ? own.size() : 0;
    out_ << "Velta Agent — provider tool-calling verification\n"
         << "  " << withKey << " agent-capable model(s) across " << visits.size() << " provider(s)\n\n"
         << std::flush;

    for (const auto& [id, own] : visits) visit(id, own);
    return finish();
  }

 private:
  std::optional<std::string> apiKey(ProviderID provider) const {
    try {
      return env_.apiKey(provider);
    } catch (const std::exception&) {
      return std::nullopt;  // a key store that cannot be read holds no key for the sweep
    }
  }

  void visit(ProviderID provider, const std::vector<AIModel>& models) {
    std::string name(providerDisplayName(provider));
    auto key = apiKey(provider);
    if (!key) {
      keyless_.push_back(provider);
      out_ << "⚠️  " << name << ": no API key in environment or vault — " << models.size() << " model(s) skipped\n"
           << std::flush;
      return;
    }
    auto client = env_.makeClient ? env_.makeClient(provider) : makeProviderClient(provider);
    out_ << "── " << name << " (" << models.size() << " model(s)) ";
    for (int i = 0; i < 30; ++i) out_ << "─";
    out_ << "\n" << std::flush;
    for (const auto& model : models) {
      ModelReport report = timedCheck(model, *client, *key);
      if (!report.green()) {
        pause(kPauseBeforeRetry);
        report = timedCheck(model, *client, *key);
        report.notes.push_back(report.green() ? "passed on retry" : "failed twice (attempt 1 + retry)");
      }
      printLine(report, out_);
      reports_.push_back(std::move(report));
      pause(pauseAfter(model.provider));
    }
  }

  ModelReport timedCheck(const AIModel& model, const ProviderClient& client, const std::string& key) {
    auto started = services_.clock.steadyNow();
    ModelReport report = check(model, client, key, services_);
    report.latency = std::chrono::duration<double>(services_.clock.steadyNow() - started).count();
    return report;
  }

  // An interrupted pause only ends early; the sweep goes on.
  void pause(std::chrono::milliseconds duration) { services_.sleeper.sleepFor(duration, env_.stop); }

  int finish() {
    auto notWritten = writeReport(env_.reportPath, reports_, keyless_, services_.clock.now());
    size_t green = std::count_if(reports_.begin(), reports_.end(), [](const ModelReport& r) { return r.green(); });
    size_t failed = reports_.size() - green;
    out_ << "\n" << reports_.size() << " model(s) tested · " << green << " green · " << failed << " failed\n";
    if (notWritten) {
      // The report is the sweep's result: without it the sweep has not done its job.
      out_ << std::flush;
      err_ << "The report was not written: " << *notWritten << "\n" << std::flush;
      return 1;
    }
    // Whole, so that it can be opened from wherever the sweep was started.
    std::error_code ignored;
    std::filesystem::path shown = std::filesystem::absolute(env_.reportPath, ignored);
    if (shown.empty()) shown = env_.reportPath;
    out_ << "Full table: " << shown.lexically_normal().string() << "\n" << std::flush;
    return failed == 0 ? 0 : 1;
  }

  const VerifyEnvironment& env_;
  std::ostream& out_;
  std::ostream& err_;
  CheckServices services_;
  std::vector<ModelReport> reports_;  // in test order
  std::vector<ProviderID> keyless_;   // in visiting order
};

}  // namespace

int run(const std::vector<std::string>& arguments, const VerifyEnvironment& environment) {
  return Sweep(environment).run(arguments);
}

}  // namespace velta::VerifyHarness
