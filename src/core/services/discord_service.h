#pragma once
// Discord Rich Presence while the reader is open: the work, the chapter and the
// page, with the cover as the large image. One per process: all state is held at
// class level. Outside the reader nothing is published.
#include "platform/discord_ipc.h"

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kestrova {

class DiscordService {
public:
    DiscordService() = delete;

    // Loads the presence library. Throws what the loader throws.
    using LibraryLoader = std::function<std::shared_ptr<PresenceLibrary>()>;
    // Registers the reader-mode listener with the route-change observer; given the
    // listener (called with true when the reader comes into view, false when it
    // leaves).
    using ReaderModeRegistrar = std::function<void(std::function<void(bool)>)>;

    // Loads the library once per process (a second call does nothing). Throws when it
    // cannot be loaded, which fails start-up.
    static void initializeDiscord();
    // Starts the client once and registers the reader-mode listener. Never throws.
    // Without an application id the presence stays idle for the whole process:
    // one log line, no client, no connection attempt, and updates only record
    // their values.
    static QCoro::Task<void> initialize();
    static QCoro::Task<void> updatePresence(qint64 chapter, qint64 page, QString title, qint64 totalPages,
                                            std::optional<QString> coverImageUrl = std::nullopt);
    static QCoro::Task<void> clearPresence();
    static QString _formatImageUrl(const QString& url);

    // The reader-mode listener.
    static void _onReaderModeChanged(bool isInReader);

    // The loader used by initializeDiscord (default: the IPC client library).
    static void setLibraryLoader(LibraryLoader loader);
    // Set by the application shell before initialize().
    static void setReaderModeRegistrar(ReaderModeRegistrar registrar);
    static QString applicationId();

    // Read-only views of the class-level state.
    static bool isLibraryLoaded();
    static bool isInitialized();
    static bool isPresenceOff();
    static bool isInReaderMode();
    static PresenceClient* client();
    static std::optional<qint64> readingStartTimestamp();

    // Back to the state of a fresh process (tests only). Keeps the loader and registrar
    // unless `all`.
    static void resetForTests(bool all = true);
};

} // namespace kestrova
