#pragma once
// The life of one queued chapter download, as plain rules: which action or event moves
// an entry from which state to which. The queue asks these rules before doing anything,
// so that every path (buttons, the scheduler, a restart, a lost archive) obeys the same
// table.
#include <QString>
#include <optional>

namespace kestrova {

enum class DownloadState {
    Waiting, // "En attente": queued, not started
    Running, // "En cours": pages being fetched into a temporary archive
    Paused,  // "En pause": stopped by the user; nothing kept of a started run
    Done,    // "Terminé": the archive is in place, whole
    Failed,  // "Échec": stopped after the last try, with a reason
};

enum class DownloadEvent {
    Start,        // the scheduler takes a waiting entry (a free chapter slot)
    Finish,       // every page arrived, decoded and the archive was renamed into place
    Fail,         // a page, the chapter page or the archive failed after the last try
    Pause,        // user
    Resume,       // user
    Retry,        // user, after a failure
    Cancel,       // user: drop an unfinished entry
    Remove,       // user: drop an entry and its archive, whatever its state
    Restart,      // the program starts again with the entry as it was saved
    ArchiveLost,  // the archive of a finished entry disappeared or is damaged
};

// What the queue does with an entry after an event.
struct DownloadTransition {
    enum class Outcome {
        Move,   // the entry moves to `next` (possibly the same state)
        Drop,   // the entry leaves the queue (the chapter is not downloaded)
    };
    Outcome outcome = Outcome::Move;
    DownloadState next = DownloadState::Waiting;
    bool stopsWork = false;        // a running download must be stopped first
    bool deletesArchive = false;   // the finished archive is deleted
    bool deletesTemporary = false; // a temporary archive, if any, is deleted

    bool operator==(const DownloadTransition&) const = default;
};

// The rule for `event` in `state`; std::nullopt when the event does not apply there
// (the action is refused and nothing changes).
std::optional<DownloadTransition> downloadTransition(DownloadState state, DownloadEvent event);

// The state's French label: "En attente", "En cours", "En pause", "Terminé", "Échec".
QString downloadStateLabel(DownloadState state);
// Stable names for the saved queue ("waiting", "running", ...), and back.
QString downloadStateName(DownloadState state);
std::optional<DownloadState> downloadStateFromName(const QString& name);

} // namespace kestrova
