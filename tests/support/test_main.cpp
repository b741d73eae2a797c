#include <gmock/gmock.h>

namespace velta::testing {
void initSandbox();
void removeSandbox();
}  // namespace velta::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  velta::testing::initSandbox();
  int rc = RUN_ALL_TESTS();
  velta::testing::removeSandbox();
  return rc;
}
