#include <QApplication>
#include <QFile>
#include <QIcon>

#include "app/FlickerloomMain.h"
#include "app/Prompts.h"
#include "engine/FramewellBinding.h"
#include "engine/ZarpCPUInfo.h"

int main(int argc, char** argv) {
  // The command line changes nothing, not even Qt's own options.
  int qtArgc = argc > 0 ? 1 : 0;
  char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(qtArgc, qtArgv);
  app.setWindowIcon(QIcon(":/flickerloom.svg"));
  QtPrompts prompts;
  return RunFlickerloom(
      prompts, QFile::decodeName(flickerloom::FramewellBinding::ExecutableFolder().c_str()),
      ZarpCPUInfo::HasSSE());
}
