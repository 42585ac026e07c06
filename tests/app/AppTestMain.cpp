#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "tests/app/AppTestSupport.h"

namespace {

// Every test starts without settings, as on a first run.
class FreshSettings : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { apptest::ClearSettings(); }
};

}  // namespace

int main(int argc, char** argv) {
  // Also when the binary is run by test discovery, outside ctest's environment.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  apptest::UseScratchSettings();
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
  return RUN_ALL_TESTS();
}
