/*
 * Stores the recent movies list and one folder per dialog name in the user's settings. The
 * functions open the settings anew on each call and cache nothing. Changes to the list start from
 * RecentMovies(), which tidies what was stored, and write the whole list back.
 */
#include "app/Remembered.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

QSettings Settings() { return QSettings("Flickerloom", "Flickerloom"); }

const char* const kRecentKey = "recent/movies";

QString FolderKey(const QString& dialog) { return "folders/" + dialog; }

}  // namespace

namespace remembered {

QStringList RecentMovies() {
  QStringList list = Settings().value(kRecentKey).toStringList();
  list.removeAll(QString());
  list.removeDuplicates();
  while (list.size() > kRecentCount) list.removeLast();
  return list;
}

void AddRecentMovie(const QString& path) {
  if (path.isEmpty()) return;
  // Stored absolute, so the entry still finds the movie when a later run starts in another
  // directory.
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QStringList list = RecentMovies();
  list.removeAll(absolute);
  list.prepend(absolute);
  while (list.size() > kRecentCount) list.removeLast();
  QSettings settings = Settings();
  settings.setValue(kRecentKey, list);
}

void DropRecentMovie(const QString& path) {
  QStringList list = RecentMovies();
  // Matches the stored text exactly, so a relative path finds nothing and nothing is written.
  if (list.removeAll(path) == 0) return;
  QSettings settings = Settings();
  settings.setValue(kRecentKey, list);
}

QString LastFolder(const QString& dialog) {
  const QString folder = Settings().value(FolderKey(dialog)).toString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void SetLastFolder(const QString& dialog, const QString& folder) {
  if (folder.isEmpty()) return;
  QSettings settings = Settings();
  settings.setValue(FolderKey(dialog), QDir::cleanPath(folder));
}

}  // namespace remembered
