#include <gmock/gmock.h>

#include "support/test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  velta::testing::initSandbox();
  int rc = RUN_ALL_TESTS();
  velta::testing::removeSandbox();
  return rc;
}
