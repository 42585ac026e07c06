#pragma once

#include <QString>
#include <QStringList>

class Prompts;

// The program's start-up and run: checks that the video library file lies in
// `startupFolder`, asks about a processor without SSE, then runs the main
// window until it closes. Returns the exit code: 0 the window was opened and
// closed, 1 no SSE and the user chose to stop, 2 the video library is missing.
// `movie`, when given, is opened as the window is shown (as "Open movie..."
// opens it, with its message on failure). A QApplication must exist.
int RunFlickerloom(Prompts& prompts, const QString& startupFolder, bool hasSSE,
                   const QString& movie = QString());

// The movie a command line names: the first argument after the program's
// name that is an existing file (Qt has taken its own options out by then);
// empty when there is none.
QString MovieFromArguments(const QStringList& arguments);

// The texts of the two start-up questions.
QString MissingLibraryText();
QString MissingSSEText();
