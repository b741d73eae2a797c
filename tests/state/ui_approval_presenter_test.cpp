// The approval bridge on real threads: each request blocks its own tool thread until the main
// thread answers it, and every request gets exactly one answer whatever happens to the run.
#include <gtest/gtest.h>

#include <QObject>

#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "event_pump.h"
#include "state/ui_approval_presenter.h"

namespace velta {
namespace ui_approval_presenter_test {
namespace {

using testing::pumpUntil;

using Case = ApprovalResolution::Case;

// One tool asking on its own thread; the answer arrives through a future.
class AskingTool {
 public:
  AskingTool(std::shared_ptr<UIApprovalPresenter> presenter, std::string command) {
    std::promise<ApprovalResolution> promise;
    answer_ = promise.get_future();
    thread_ = std::jthread([presenter = std::move(presenter), command = std::move(command),
                            promise = std::move(promise)](std::stop_token stop) mutable {
      ActionRequest request{ActionRequest::Kind::shellCommand, command, "/tmp", std::nullopt};
      promise.set_value(presenter->requestApproval(request, {RiskAssessment::Level::mutating, "writes"}, stop));
    });
  }

  // The answer, once the tool has one (pumping the main thread meanwhile).
  std::optional<ApprovalResolution> answer() {
    if (!pumpUntil([&] { return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; })) {
      return std::nullopt;
    }
    return answer_.get();
  }
  bool stillWaiting() { return answer_.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout; }
  void stop() { thread_.request_stop(); }

 private:
  std::future<ApprovalResolution> answer_;
  std::jthread thread_;
};

struct Bridge {
  std::unique_ptr<QObject> owner = std::make_unique<QObject>();
  std::shared_ptr<UIApprovalPresenter> presenter = std::make_shared<UIApprovalPresenter>(owner.get());
  std::vector<PendingApproval> shown;

  Bridge() {
    presenter->setOnRequest([this](const PendingApproval& pending) { shown.push_back(pending); });
  }
  bool showsUntil(size_t count) { return pumpUntil([&] { return shown.size() >= count; }); }
};

TEST(UIApprovalPresenter, WithoutAHandlerEveryRequestIsDenied) {
  QObject owner;
  auto presenter = std::make_shared<UIApprovalPresenter>(&owner);
  AskingTool tool(presenter, "mkdir demo");
  EXPECT_EQ(tool.answer(), ApprovalResolution::deny());
  EXPECT_TRUE(presenter->waiting().empty());
}

TEST(UIApprovalPresenter, TheFirstAnswerIsTheOnlyOne) {
  struct Row {
    const char* name;
    ApprovalResolution first;
  };
  const Row rows[] = {
      {"approve", ApprovalResolution::approve()},
      {"approve and remember", ApprovalResolution::approveAndRemember()},
      {"edited command", ApprovalResolution::approveEdited("mkdir -p demo/ü")},
      {"deny", ApprovalResolution::deny()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bridge bridge;
    AskingTool tool(bridge.presenter, "mkdir demo");
    ASSERT_TRUE(bridge.showsUntil(1));
    const PendingApproval& pending = bridge.shown[0];
    EXPECT_EQ(pending.action.payload, "mkdir demo");
    EXPECT_EQ(pending.risk.level, RiskAssessment::Level::mutating);
    ASSERT_EQ(bridge.presenter->waiting().size(), 1u);

    pending.resolver->resolve(row.first);
    pending.resolver->resolve(row.first.kind == Case::deny ? ApprovalResolution::approve()
                                                           : ApprovalResolution::deny());
    EXPECT_EQ(tool.answer(), row.first);
    EXPECT_TRUE(bridge.presenter->waiting().empty());
  }
}

TEST(UIApprovalPresenter, TwoWaitingRequestsAreShownInOrderAndAnsweredApart) {
  Bridge bridge;
  AskingTool first(bridge.presenter, "mkdir one");
  ASSERT_TRUE(bridge.showsUntil(1));
  AskingTool second(bridge.presenter, "mkdir two");
  ASSERT_TRUE(bridge.showsUntil(2));
  EXPECT_NE(bridge.shown[0].id, bridge.shown[1].id);
  auto waiting = bridge.presenter->waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_EQ(waiting[0].action.payload, "mkdir one");
  EXPECT_EQ(waiting[1].action.payload, "mkdir two");

  bridge.shown[1].resolver->resolve(ApprovalResolution::deny());
  EXPECT_EQ(second.answer(), ApprovalResolution::deny());
  EXPECT_TRUE(first.stillWaiting());
  ASSERT_EQ(bridge.presenter->waiting().size(), 1u);
  EXPECT_EQ(bridge.presenter->waiting()[0].id, bridge.shown[0].id);

  bridge.shown[0].resolver->resolve(ApprovalResolution::approve());
  EXPECT_EQ(first.answer(), ApprovalResolution::approve());
}

// Cancelling the run or losing the owner denies every request: the one on show, and one still
// on its way to the main thread, which is then never shown.
TEST(UIApprovalPresenter, CancelOrALostOwnerDeniesEveryWaitingRequest) {
  enum class Ending { cancel, ownerDestroyed };
  for (Ending ending : {Ending::cancel, Ending::ownerDestroyed}) {
    SCOPED_TRACE(ending == Ending::cancel ? "cancel" : "owner destroyed");
    Bridge bridge;
    AskingTool shownTool(bridge.presenter, "mkdir shown");
    ASSERT_TRUE(bridge.showsUntil(1));
    AskingTool inFlightTool(bridge.presenter, "mkdir in-flight");
    // Posted but not delivered: the main thread does not turn its loop until the ending.
    while (bridge.presenter->waiting().size() < 2) std::this_thread::yield();

    if (ending == Ending::cancel) {
      bridge.presenter->cancel();
    } else {
      bridge.owner.reset();
    }
    EXPECT_EQ(shownTool.answer(), ApprovalResolution::cancelled());
    EXPECT_EQ(inFlightTool.answer(), ApprovalResolution::cancelled());
    EXPECT_EQ(bridge.shown.size(), 1u);
    EXPECT_TRUE(bridge.presenter->waiting().empty());

    // A late answer from a card still on screen changes nothing, and later requests are denied.
    bridge.shown[0].resolver->resolve(ApprovalResolution::approve());
    AskingTool late(bridge.presenter, "mkdir late");
    EXPECT_EQ(late.answer(), ApprovalResolution::deny());
    testing::pumpPosted();  // the in-flight request's delivery has had its turn
    EXPECT_EQ(bridge.shown.size(), 1u);
  }
}

TEST(UIApprovalPresenter, AStoppedToolIsDeniedAndItsCardAnswersNothing) {
  Bridge bridge;
  AskingTool tool(bridge.presenter, "mkdir demo");
  ASSERT_TRUE(bridge.showsUntil(1));
  tool.stop();
  EXPECT_EQ(tool.answer(), ApprovalResolution::cancelled());
  EXPECT_TRUE(bridge.presenter->waiting().empty());
  bridge.shown[0].resolver->resolve(ApprovalResolution::approve());
  EXPECT_TRUE(bridge.shown[0].resolver->isAnswered());
}

}  // namespace
}  // namespace ui_approval_presenter_test
}  // namespace velta
