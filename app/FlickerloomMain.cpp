/*
 * Takes the program from its start-up checks to its exit code. The library path built from the
 * start-up folder is first tested as a file, then handed to the binding, which the window uses
 * through a reference. Both objects live on the stack until the event loop ends.
 */
#include "app/FlickerloomMain.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>

#include "app/Form1.h"
#include "app/Prompts.h"
#include "engine/FramewellBinding.h"
#include "engine/MakerInfo.h"

using flickerloom::FramewellBinding;

QString MissingLibraryText() {
  return QString("Required file \"") + FramewellBinding::kLibraryFileName +
         "\" could not be found.\r\n" + "The application cannot function without this file.\r\n" +
         "Please visit the following web link to re-download the " + "application.\r\n\r\n" +
         flickerloom::kMakerWebAddress;
}

QString MissingSSEText() {
  return QString("It has been detected that your processor does NOT have the SSE instruction ") +
         "set. This is required for most of the GIF operations in this application. " +
         "It is strongly recommended that you terminate the application.\r\n\r\n" +
         "Do you wish to terminate the application now?";
}

QString MovieFromArguments(const QStringList& arguments) {
  // Entry 0 is the program's name; folders and missing paths are passed over.
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (QFileInfo(arguments[i]).isFile()) return arguments[i];
  return QString();
}

int RunFlickerloom(Prompts& prompts, const QString& startupFolder, bool hasSSE,
                   const QString& movie) {
  const QString libraryPath = startupFolder + "/" + FramewellBinding::kLibraryFileName;
  // Only that the file is there: it is loaded at the first call into it.
  if (!QFileInfo(libraryPath).isFile()) {
    prompts.ShowMessage(nullptr, MissingLibraryText(), "Flickerloom: Missing DLL",
                        MessageButtons::OK, MessageIcon::Warning);
    return 2;
  }
  // The question appears only without SSE; answering No carries on.
  if (!hasSSE &&
      prompts.ShowMessage(nullptr, MissingSSEText(), "Missing SSE", MessageButtons::YesNo,
                          MessageIcon::Warning) == DialogResult::Yes)
    return 1;

  FramewellBinding video(QFile::encodeName(libraryPath).toStdString());
  // Declared after `video`, so destroyed before it: the window keeps a reference to the binding.
  Form1 window(prompts, video);
  // Queued, so quit runs from the event loop after the window's closeEvent has returned.
  QObject::connect(&window, &Form1::FormClosed, qApp, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  window.show();
  // Must follow show(): PictureRoom counts the window border, and KeepOnScreen moves the window,
  // only once it is visible.
  if (!movie.isEmpty()) window.OpenMovieFile(movie);
  QApplication::exec();
  return 0;
}
