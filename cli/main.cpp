/*
 * Makes RunCli's result the exit status of the process.
 */
#include "cli/CliMain.h"

int main(int argc, char** argv) {
  return flickerloom::cli::RunCli(std::vector<std::string>(argv + 1, argv + argc));
}
