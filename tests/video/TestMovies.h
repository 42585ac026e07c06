#pragma once

// The movies the video suite runs on, made on first use (or all at once by
// `framewell_tests --make-movies`, the suite's ctest setup step) under the
// build folder.

#include <string>
#include <vector>

#include "tests/fixtures/MovieFixtures.h"

namespace fwtest {

struct TestMovie {
  const char* key;           // also the file name
  fixtures::MovieSpec spec;  // path filled in by Path()
};

// Every movie of the suite, H.264 ones included even where no encoder exists.
const std::vector<TestMovie>& Movies();
const TestMovie& Movie(const std::string& key);

// The file of a movie, made when missing; empty (and a message in *why) when
// it cannot be made here, e.g. no encoder for its codec.
std::string Path(const std::string& key, std::string* why = nullptr);

// Makes every movie afresh; false when one that can be made failed.
bool MakeAll();

// A scratch folder inside the build folder for files a test makes itself.
std::string ScratchDir();

// UTF-8 to the UTF-16 the library takes.
std::u16string U16(const std::string& utf8);

}  // namespace fwtest
