#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/FlickerloomMain.h"
#include "app/Prompts.h"
#include "engine/FrameBudget.h"
#include "engine/FramewellBinding.h"
#include "engine/ZarpCPUInfo.h"

int main(int argc, char** argv) {
  flickerloom::SetUpAllocatorForFrames();
  // Qt takes its own options (-platform, -display, ...) out; the first
  // argument left that is a file is the movie to open.
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(":/flickerloom.svg"));
  QtPrompts prompts;
  return RunFlickerloom(
      prompts, QFile::decodeName(flickerloom::FramewellBinding::ExecutableFolder().c_str()),
      ZarpCPUInfo::HasSSE(), MovieFromArguments(QApplication::arguments()));
}
