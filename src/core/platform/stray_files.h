#pragma once
// Clean-up of the temporary files an interrupted atomic write leaves behind.
//
// QSaveFile writes "<name>.<6 letters or digits>" beside the final file and renames it
// over "<name>" when done; a process killed at the wrong moment (about 1 write in a few
// hundred, on Linux between the link and the rename) leaves that temporary file forever.
#include <QString>
#include <QStringList>
#include <chrono>

namespace kestrova {

// How old a leftover must be before it is removed: a younger one may belong to a write
// under way in another process using the same folder.
inline constexpr std::chrono::seconds kStrayTemporaryMinAge{60};

// Whether `fileName` (a name, no folder) is the temporary name of an atomic write of
// `finalName`.
bool isSaveFileTemporaryName(const QString& fileName, const QString& finalName);

// Removes from `folder` the regular files (never symbolic links or folders) whose name is
// the temporary name of an atomic write of one of the `finalNames`, or of any file when
// `anyFinalName` accepts the final name, that were last modified at least `minAge` ago.
// Returns the names removed.
QStringList removeStraySaveFileTemporaries(const QString& folder, const QStringList& finalNames,
                                           std::chrono::seconds minAge = kStrayTemporaryMinAge);
QStringList removeStraySaveFileTemporaries(const QString& folder, bool (*anyFinalName)(const QString&),
                                           std::chrono::seconds minAge = kStrayTemporaryMinAge);

} // namespace kestrova
