// The suite's entry: `--make-movies` makes the test movies afresh and exits
// (the ctest setup step); anything else runs the tests.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/video/TestMovies.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--make-movies") == 0) return fwtest::MakeAll() ? 0 : 1;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
