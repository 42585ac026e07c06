// The level names the variable takes, the cap it sets, and the tables a module
// gets for each level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "simd/SimdLevel.h"

namespace {

using simd::Level;

TEST(SimdLevel, NamesAndParsing) {
  const struct {
    const char* text;
    // Empty for a text that Parse must refuse; names are matched exactly, with case and trailing
    // blanks counting.
    std::optional<Level> level;
  } cases[] = {
      {"plain", Level::Plain}, {"scalar", Level::Scalar}, {"sse2", Level::Sse2},
      {"avx2", Level::Avx2},   {"avx512", Level::Avx512}, {"", std::nullopt},
      {"AVX2", std::nullopt},  {"avx", std::nullopt},     {"avx2 ", std::nullopt},
      {"sse", std::nullopt},   {"fast", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make the empty text and the trailing blank visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // A known starting value, so that a refused text can be shown not to have touched the output.
    Level got = Level::Avx2;
    EXPECT_EQ(simd::Parse(c.text, got), c.level.has_value());
    if (c.level) {
      EXPECT_EQ(got, *c.level);
      EXPECT_STREQ(simd::Name(got), c.text);
    } else {
      EXPECT_EQ(got, Level::Avx2) << "left alone";
    }
  }
}

// Sets the variable (or unsets it, for null) for one scope.
class CapVariable {
 public:
  explicit CapVariable(const char* value) {
    // Copied into a string before the change, since setenv and unsetenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(simd::kCapVariable)) old_ = old;
    if (value)
      setenv(simd::kCapVariable, value, 1);
    else
      unsetenv(simd::kCapVariable);
  }
  // Being a destructor, this also restores the environment when a test leaves its scope early.
  ~CapVariable() {
    if (old_)
      setenv(simd::kCapVariable, old_->c_str(), 1);
    else
      unsetenv(simd::kCapVariable);
  }

 private:
  // Empty when the variable was unset, which is kept apart from a variable set to an empty text.
  std::optional<std::string> old_;
};

TEST(SimdLevel, TheVariableCapsTheLevel) {
  const struct {
    const char* value;
    Level cap;
  } cases[] = {
      {nullptr, Level::Avx512}, {"plain", Level::Plain}, {"scalar", Level::Scalar},
      {"sse2", Level::Sse2},    {"avx2", Level::Avx2},   {"avx512", Level::Avx512},
      {"bogus", Level::Avx512}, {"", Level::Avx512},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    CapVariable set(c.value);
    // Cap() has to follow the variable on each call, as the cases change it within one process. An
    // unknown or empty value sets no limit, just like an unset one.
    EXPECT_EQ(simd::Cap(), c.cap);
  }
}

TEST(SimdLevel, UsableLevelsRunFromPlainToTheActiveOne) {
  EXPECT_EQ(simd::Active(), std::min(simd::Detected(), simd::Cap()));
  const auto levels = simd::UsableLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), Level::Plain);
  EXPECT_EQ(levels.back(), simd::Active());
  // The enum values double as positions, so the list has no gaps: levels[0] is Plain with value 0.
  for (size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(static_cast<size_t>(levels[i]), i);
#if defined(__x86_64__)
  EXPECT_GE(simd::Detected(), Level::Sse2) << "part of every x86-64 processor";
#endif
}

// A table that records the level each of its entries was chosen for.
struct Probe {
  Level chosen;
  int calls;
};
int g_chooseCalls = 0;
// Stores the running count too, so the first table filled gets calls = 1.
Probe ChooseProbe(Level level) { return {level, ++g_chooseCalls}; }
using ProbeTable = simd::Table<Probe, ChooseProbe>;

TEST(SimdLevel, TablesAreChosenOnceAndNeverAboveTheProcessor) {
  for (Level l : simd::kAllLevels) {
    SCOPED_TRACE(simd::Name(l));
    // A level above the processor's gets the table of the detected level instead.
    const Level expected = l <= simd::Detected() ? l : simd::Detected();
    EXPECT_EQ(ProbeTable::At(l).chosen, expected);
  }
  EXPECT_EQ(ProbeTable::Chosen().chosen, simd::Active());
  // Comparing addresses proves that both calls return the same stored object, not equal copies.
  EXPECT_EQ(&ProbeTable::Chosen(), &ProbeTable::At(simd::Active()));
  // Every table was filled once, at the first call, however often it is asked for.
  EXPECT_EQ(g_chooseCalls, simd::kLevelCount);
  EXPECT_EQ(&ProbeTable::At(static_cast<Level>(200)), &ProbeTable::At(Level::Plain))
      << "a level out of range gets the plain table";
}

}  // namespace
