#pragma once

#include <QString>
#include <QStringList>

// What the window remembers between runs: the movies opened last and the
// folders the open and save dialogs were last used in. Kept with QSettings
// under the organisation and application "Flickerloom", so the file is
// $XDG_CONFIG_HOME/Flickerloom/Flickerloom.conf (~/.config/... by default).
namespace remembered {

// How many movies "Open recent" lists.
inline constexpr int kRecentCount = 10;

// The movies opened last, most recent first, at most kRecentCount.
QStringList RecentMovies();
// Puts `path` first in the list (once), dropping the oldest beyond the count.
void AddRecentMovie(const QString& path);
// Takes `path` out of the list.
void DropRecentMovie(const QString& path);

// The folder a dialog was last used in ("open" or "save"); empty when none
// was, or when it no longer exists.
QString LastFolder(const QString& dialog);
void SetLastFolder(const QString& dialog, const QString& folder);

}  // namespace remembered
