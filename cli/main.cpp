/*
 * Prepares the allocator, then runs the tool without the program name.
 */
#include "cli/CliMain.h"
#include "engine/FrameBudget.h"

int main(int argc, char** argv) {
  flickerloom::SetUpAllocatorForFrames();
  return flickerloom::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
