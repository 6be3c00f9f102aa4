/*
 * Drives one process-wide presence publisher through static methods that share a single State
 * record. The library is obtained once by initializeDiscord, from an injected loader or the
 * default IPC library; initialize then creates and starts a client for the configured application
 * id and registers for reader-mode changes. updatePresence always records the current reading
 * position but publishes only in reader mode, creating the client on demand; leaving reader mode
 * clears the published presence and its start time. Errors are logged rather than rethrown, except
 * the library-load failure in initializeDiscord.
 */
#include "discord_service.h"

#include "platform/build_config.h"
#include "platform/log.h"

#include <QDateTime>

namespace kestrova {
namespace {

// Fields keep their values across calls until resetForTests replaces the whole record.
struct State {
    DiscordService::LibraryLoader loader;
    DiscordService::ReaderModeRegistrar registrar;
    std::shared_ptr<PresenceLibrary> library;

    bool _isInitialized = false;
    bool presenceOff = false; // no application id: the presence stays idle
    std::unique_ptr<PresenceClient> _discordRPC;
    bool _isInReaderMode = false;
    QString _currentMangaTitle;
    // The last position handed to updatePresence, kept even outside reader mode so entering reader
    // mode can republish it.
    std::optional<qint64> _currentChapter;
    std::optional<qint64> _currentPage;
    std::optional<qint64> _totalPages;
    // Seconds since the epoch of the first publish in the current reader session; cleared when
    // reader mode ends.
    std::optional<qint64> _readingStartTimestamp;
};

State& state()
{
    // Function-local static: created on first use and shared by every DiscordService method.
    static State s;
    return s;
}

std::shared_ptr<PresenceLibrary> defaultLoader()
{
    return std::make_shared<DiscordIpcLibrary>();
}

const QString kAppLogo = QStringLiteral("app_logo");

} // namespace

void DiscordService::setLibraryLoader(LibraryLoader loader) { state().loader = std::move(loader); }

void DiscordService::setReaderModeRegistrar(ReaderModeRegistrar registrar)
{
    state().registrar = std::move(registrar);
}

QString DiscordService::applicationId() { return BuildConfig::instance().discordAppId; }

bool DiscordService::isLibraryLoaded() { return state().library != nullptr; }
bool DiscordService::isInitialized() { return state()._isInitialized; }
bool DiscordService::isPresenceOff() { return state().presenceOff; }
bool DiscordService::isInReaderMode() { return state()._isInReaderMode; }
PresenceClient* DiscordService::client() { return state()._discordRPC.get(); }
std::optional<qint64> DiscordService::readingStartTimestamp() { return state()._readingStartTimestamp; }

void DiscordService::resetForTests(bool all)
{
    State& s = state();
    // The injected hooks are moved out before the reset so they can be restored when all is false;
    // with all true the next load falls back to the default library.
    LibraryLoader loader = std::move(s.loader);
    ReaderModeRegistrar registrar = std::move(s.registrar);
    s = State();
    if (!all) {
        s.loader = std::move(loader);
        s.registrar = std::move(registrar);
    }
}

void DiscordService::initializeDiscord()
{
    State& s = state();
    // Loading is one-shot: a loaded library is never replaced, even if a different loader is set
    // later.
    if (s.library)
        return;
    s.library = s.loader ? s.loader() : defaultLoader();
    if (!s.library)
        throw Error(QStringLiteral("Failed to load dynamic library 'discord-rpc'"));
    logLine(QStringLiteral("[DISCORD] Library initialized globally"));
}

QCoro::Task<void> DiscordService::initialize()
{
    State& s = state();
    // presenceOff is sticky: after an empty id, no later call tries again until resetForTests.
    if (s._isInitialized || s.presenceOff)
        co_return;
    if (applicationId().isEmpty()) {
        // Nothing to publish under: no client, no connection attempt, one line.
        s.presenceOff = true;
        logLine(QStringLiteral("[DISCORD] Aucun ID d'application configuré, présence désactivée"));
        co_return;
    }
    try {
        const QString appId = applicationId();
        logLine(QStringLiteral("[DISCORD] Démarrage avec ID: ") + appId);
        // Without a prior initializeDiscord there is no library; the error is caught below and
        // _isInitialized stays false, so a later call can try again.
        if (!s.library)
            throw Error(QStringLiteral("Invalid argument(s): Failed to lookup symbol 'Discord_Initialize': "
                                       "library not loaded"));
        s._discordRPC = s.library->createClient(appId);
        if (!s._discordRPC)
            throw Error(QStringLiteral("Discord RPC client could not be created"));
        s._discordRPC->start();
        s._isInitialized = true;
        // The registrar runs once per successful initialize; a failed attempt registers nothing.
        if (s.registrar)
            s.registrar([](bool isInReader) { _onReaderModeChanged(isInReader); });
        logLine(QStringLiteral("[DISCORD] Service initialized successfully"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DISCORD] Erreur d'initialisation: ") + errorText(e));
        s._isInitialized = false;
    }
}

void DiscordService::_onReaderModeChanged(bool isInReader)
{
    State& s = state();
    logLine(QStringLiteral("[DISCORD] Mode lecteur changé: ")
            + (isInReader ? QStringLiteral("true") : QStringLiteral("false")));
    s._isInReaderMode = isInReader;
    if (isInReader) {
        // Entering reader mode republishes the last recorded position with missing values as 0;
        // nothing is published before some updatePresence has given a title. The returned task is
        // not awaited.
        if (!s._currentMangaTitle.isEmpty())
            updatePresence(s._currentChapter.value_or(0), s._currentPage.value_or(0), s._currentMangaTitle,
                           s._totalPages.value_or(0));
    } else {
        clearPresence();
        // Resetting the start time makes the next reader session show a fresh elapsed time.
        s._readingStartTimestamp.reset();
    }
}

QCoro::Task<void> DiscordService::updatePresence(qint64 chapter, qint64 page, QString title, qint64 totalPages,
                                                 std::optional<QString> coverImageUrl)
{
    State& s = state();
    s._currentMangaTitle = title;
    s._currentChapter = chapter;
    s._currentPage = page;
    s._totalPages = totalPages;
    // The position is stored before this check, so calls outside reader mode only update what
    // entering reader mode will show.
    if (!s._isInReaderMode || s.presenceOff)
        co_return;
    if (!s._discordRPC) {
        logLine(QStringLiteral("[DISCORD] Non initialisé, initialisation en cours..."));
        // Lazy start: if initialize fails or presence is off, no client exists and this update is
        // dropped with a log line.
        co_await initialize();
        if (!s._discordRPC) {
            logLine(QStringLiteral("[DISCORD] Impossible d'initialiser Discord RPC"));
            co_return;
        }
    }
    try {
        logLine(QStringLiteral("[DISCORD] Mise à jour de la présence: ") + title);
        if (!s._readingStartTimestamp) {
            // Milliseconds truncated to whole seconds, e.g. 12345678 ms gives 12345; set once and
            // kept across page turns.
            s._readingStartTimestamp = QDateTime::currentMSecsSinceEpoch() / 1000;
            logLine(QStringLiteral("[DISCORD] Nouveau timestamp de lecture initialisé"));
        }
        const bool hasCover = coverImageUrl.has_value();
        RichPresence p;
        // E.g. chapter 12, page 3 of 20 gives "Chapitre 12 - Page 3/20".
        p.state = QStringLiteral("Chapitre ") + QString::number(chapter) + QStringLiteral(" - Page ")
                  + QString::number(page) + QLatin1Char('/') + QString::number(totalPages);
        p.details = title;
        p.startTimestamp = *s._readingStartTimestamp;
        p.endTimestamp = 0;
        // A cover URL that is not http or https also ends up as the logo key, inside
        // _formatImageUrl.
        p.largeImageKey = hasCover ? _formatImageUrl(*coverImageUrl) : kAppLogo;
        p.largeImageText = title;
        p.smallImageKey = kAppLogo;
        p.smallImageText = QStringLiteral("Kestrova");
        s._discordRPC->updatePresence(p);
        logLine(QStringLiteral("[DISCORD] Presence updated: ") + title
                + (hasCover ? QStringLiteral(" with cover") : QStringLiteral(" without cover")));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DISCORD] Erreur de mise à jour: ") + errorText(e));
    }
}

QCoro::Task<void> DiscordService::clearPresence()
{
    State& s = state();
    if (!s._discordRPC)
        co_return;
    try {
        logLine(QStringLiteral("[DISCORD] Effacement de la présence"));
        s._discordRPC->clearPresence();
        logLine(QStringLiteral("[DISCORD] Presence cleared"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("[DISCORD] Erreur d'effacement: ") + errorText(e));
    }
}

QString DiscordService::_formatImageUrl(const QString& url)
{
    // Any other scheme or a relative path returns the logo key rather than an encoded URL.
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        return kAppLogo;
    // Full-URI encoding: unreserved and reserved characters and existing "%XX"
    // escapes stay; everything else is percent-encoded as UTF-8.
    static const QByteArray keep = QByteArrayLiteral("-._~:/?#[]@!$&'()*+,;=");
    const QByteArray utf8 = url.toUtf8();
    QString out;
    out.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8.at(i);
        const uchar u = uchar(c);
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        // Bytes are tested one at a time, so a multi-byte UTF-8 character never matches here and
        // each of its bytes is escaped, e.g. "é" (C3 A9) becomes "%C3%A9".
        if (alnum || keep.contains(c)) {
            out.append(QLatin1Char(c));
        } else if (c == '%' && i + 2 < utf8.size() && isxdigit(uchar(utf8.at(i + 1)))
                   && isxdigit(uchar(utf8.at(i + 2)))) {
            // Reached only for a '%' followed by two hex digits, kept as an existing escape; the
            // digits are copied by the next two iterations.
            out.append(QLatin1Char('%'));
        } else {
            // Any other byte, including a '%' not followed by two hex digits, becomes an uppercase
            // two-digit escape: a space gives "%20", and "%G1" gives "%25G1".
            out.append(QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

} // namespace kestrova
