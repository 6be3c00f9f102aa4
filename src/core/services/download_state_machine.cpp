/*
 * Holds the transition table for a queued chapter, plus the French labels and saved names of its
 * states. downloadTransition switches on the event, then on the state; std::nullopt means the
 * action is refused. The saved names are what the store writes, so renaming one makes earlier
 * saved entries fail to load.
 */
#include "download_state_machine.h"

namespace kestrova {

namespace {
using S = DownloadState;
using E = DownloadEvent;
using Outcome = DownloadTransition::Outcome;

// A plain move: no running work is stopped and nothing is deleted.
DownloadTransition moveTo(S next) { return {Outcome::Move, next, false, false, false}; }
} // namespace

std::optional<DownloadTransition> downloadTransition(DownloadState state, DownloadEvent event)
{
    switch (event) {
    case E::Start:
        if (state == S::Waiting)
            return moveTo(S::Running);
        return std::nullopt;
    case E::Finish:
        if (state == S::Running)
            return moveTo(S::Done);
        return std::nullopt;
    case E::Fail:
        if (state == S::Running)
            return DownloadTransition{Outcome::Move, S::Failed, false, false, true};
        return std::nullopt;
    case E::Pause:
        if (state == S::Waiting)
            return moveTo(S::Paused);
        if (state == S::Running)
            return DownloadTransition{Outcome::Move, S::Paused, true, false, true};
        return std::nullopt;
    case E::Resume:
        if (state == S::Paused)
            return moveTo(S::Waiting);
        return std::nullopt;
    case E::Retry:
        if (state == S::Failed)
            return moveTo(S::Waiting);
        return std::nullopt;
    case E::Cancel:
        if (state == S::Done)
            return std::nullopt; // a finished download is removed, not cancelled
        // Every unfinished state is dropped. Work is stopped only when the entry is running, but a
        // temporary archive is deleted whatever the state.
        return DownloadTransition{Outcome::Drop, state, state == S::Running, false, true};
    case E::Remove:
        // Unlike Cancel, this also applies to Done, the one state where the finished archive
        // leaves with the entry.
        return DownloadTransition{Outcome::Drop, state, state == S::Running, state == S::Done, true};
    case E::Restart:
        // A run cut by the end of the program starts over; its temporary archive goes.
        if (state == S::Running)
            return DownloadTransition{Outcome::Move, S::Waiting, false, false, true};
        // A finished entry keeps its state and nothing is deleted here.
        if (state == S::Done)
            return moveTo(S::Done);
        // Waiting, paused and failed entries keep their state, but any leftover temporary archive
        // is removed.
        return DownloadTransition{Outcome::Move, state, false, false, true};
    case E::ArchiveLost:
        if (state == S::Done)
            return DownloadTransition{Outcome::Drop, state, false, true, false};
        return std::nullopt;
    }
    return std::nullopt;
}

QString downloadStateLabel(DownloadState state)
{
    switch (state) {
    case S::Waiting: return QStringLiteral("En attente");
    case S::Running: return QStringLiteral("En cours");
    case S::Paused: return QStringLiteral("En pause");
    case S::Done: return QStringLiteral("Terminé");
    case S::Failed: return QStringLiteral("Échec");
    }
    return {};
}

QString downloadStateName(DownloadState state)
{
    switch (state) {
    case S::Waiting: return QStringLiteral("waiting");
    case S::Running: return QStringLiteral("running");
    case S::Paused: return QStringLiteral("paused");
    case S::Done: return QStringLiteral("done");
    case S::Failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<DownloadState> downloadStateFromName(const QString& name)
{
    for (S s : {S::Waiting, S::Running, S::Paused, S::Done, S::Failed})
        if (downloadStateName(s) == name)
            return s;
    return std::nullopt;
}

} // namespace kestrova
