// The animated GIF export: the command and its worker thread. Filled in by
// the export work; until then the command does nothing.
#include "app/Form1.h"

void Form1::ExportAnimMI_Click() {}

void Form1::ThreadStart() {}
