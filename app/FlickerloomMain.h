#pragma once

#include <QString>

class Prompts;

// The program's start-up and run: checks that the video library file lies in
// `startupFolder`, asks about a processor without SSE, then runs the main
// window until it closes. Returns the exit code: 0 the window was opened and
// closed, 1 no SSE and the user chose to stop, 2 the video library is missing.
// A QApplication must exist.
int RunFlickerloom(Prompts& prompts, const QString& startupFolder, bool hasSSE);

// The texts of the two start-up questions.
QString MissingLibraryText();
QString MissingSSEText();
