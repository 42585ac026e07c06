#pragma once
// Fast paths, named and chosen one way in every library.
//
// A function with fast forms keeps its plain form beside them, and every form
// gives the same bytes. The forms are named after what they need:
//   FooPlain   the reference, written to be read; kept to test the others
//   FooScalar  the fast form in ordinary C++, on any processor
//   FooSse2, FooAvx2, FooAvx512   with the named instruction set (AVX-512
//              with its BW subset), written for x86 under
//              __attribute__((target(...)))
//
// A module gathers its functions with fast forms in one struct of function
// pointers, its forms table, and one function that fills the table for a
// level with the highest form at or below it. The table for the level in
// force is built once, at the first call; tests and benchmarks ask for the
// table of each level and compare it with the plain one.
//
// The level in force is the processor's best, capped by the environment
// variable FLICKERLOOM_SIMD (plain, scalar, sse2, avx2 or avx512); a value it
// does not name caps nothing. Header-only, so that each library holds its own
// copy and none of them depends on another.

#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace simd {

enum class Level : unsigned char { Plain, Scalar, Sse2, Avx2, Avx512 };

inline constexpr int kLevelCount = 5;
inline constexpr std::array<Level, kLevelCount> kAllLevels = {
    Level::Plain, Level::Scalar, Level::Sse2, Level::Avx2, Level::Avx512};
inline constexpr const char* kCapVariable = "FLICKERLOOM_SIMD";

// The level's name as the variable spells it.
constexpr const char* Name(Level level) {
  constexpr const char* kNames[kLevelCount] = {"plain", "scalar", "sse2", "avx2", "avx512"};
  return kNames[static_cast<int>(level)];
}

// The level a name spells; false when it spells none.
constexpr bool Parse(std::string_view name, Level& level) {
  for (Level l : kAllLevels)
    if (name == Name(l)) {
      level = l;
      return true;
    }
  return false;
}

// The highest level this processor (and its system, for the wider registers)
// runs.
inline Level Detected() {
  static const Level detected = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();  // may run before the compiler's own start-up code
    if (__builtin_cpu_supports("avx512bw")) return Level::Avx512;
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
    if (__builtin_cpu_supports("sse2")) return Level::Sse2;
#endif
    return Level::Scalar;
  }();
  return detected;
}

// The cap the environment sets; Avx512 (no cap) when unset or unknown.
inline Level Cap() {
  Level cap = Level::Avx512;
  const char* value = std::getenv(kCapVariable);
  if (value != nullptr && !Parse(value, cap)) cap = Level::Avx512;
  return cap;
}

// The level in force: read once, then the same for the life of the process.
inline Level Active() {
  static const Level active = Detected() < Cap() ? Detected() : Cap();
  return active;
}

// Every level up to the one in force, lowest first: what a test compares.
inline std::vector<Level> UsableLevels() {
  std::vector<Level> levels;
  for (Level l : kAllLevels)
    if (l <= Active()) levels.push_back(l);
  return levels;
}

// A module's forms tables, one per level, each filled once by Choose.
// Chosen() is the table of the level in force, for every ordinary caller;
// At(level) is the one a test or benchmark names. A level above what the
// processor runs gets the processor's own table, never forms it cannot run.
template <class Forms, Forms (*Choose)(Level)>
struct Table {
  static const Forms& At(Level level) {
    static const std::array<Forms, kLevelCount> tables = [] {
      std::array<Forms, kLevelCount> t{};
      for (Level l : kAllLevels) t[static_cast<int>(l)] = Choose(l <= Detected() ? l : Detected());
      return t;
    }();
    const int i = static_cast<int>(level);
    return tables[i >= 0 && i < kLevelCount ? i : 0];
  }
  static const Forms& Chosen() {
    static const Forms& chosen = At(Active());
    return chosen;
  }
};

}  // namespace simd
