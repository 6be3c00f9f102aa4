/*
 * Keeps the favourites as two parallel in-memory lists, slugs for lookups and full records for
 * display, and mirrors the record list to one JSON array string in the preference store. Loading
 * replaces both lists together or clears both on any error, so their contents never disagree. Add,
 * remove and clear change memory first, then write the store, then emit changed() only if the
 * service still exists after the write.
 */
#include "bookmarks_service.h"

#include "platform/log.h"

#include <QJsonDocument>
#include <QPointer>

namespace kestrova {
namespace {
const QString kBookmarksData = QStringLiteral("bookmarks_data");
} // namespace

BookmarksService::BookmarksService(std::shared_ptr<PreferenceStore> preferences, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences))
{
    // The returned task is not kept; errors inside the load are caught and logged there, so
    // nothing escapes to the constructor.
    _loadBookmarks();
}

QVariantList BookmarksService::bookmarkedMangasVariant() const
{
    QVariantList out;
    for (const Manga& m : _bookmarkedMangas)
        out.append(QJsonDocument::fromJson(dumpJson(m.toJson()).toUtf8()).toVariant());
    return out;
}

bool BookmarksService::isBookmarked(const QString& slug) const
{
    return _bookmarkedSlugs.contains(slug);
}

QCoro::Task<void> BookmarksService::_loadBookmarks()
{
    _isLoading = true;
    emit changed();
    try {
        const std::optional<QString> text = m_preferences->getString(kBookmarksData);
        if (!text) {
            _bookmarkedSlugs.clear();
            _bookmarkedMangas.clear();
            logLine(QStringLiteral("📚 Aucun favori trouvé"));
        } else {
            const Json array = parseJson(*text);
            // A stored value that parses to anything other than an array is treated as damaged and
            // falls into the catch below.
            if (!array.is_array())
                throw TypeError(QStringLiteral("type '") + jsonTypeName(array)
                                + QStringLiteral("' is not a subtype of type 'List<dynamic>'"));
            QStringList slugs;
            QList<Manga> mangas;
            // Every element's slug is checked in this first pass before any record is converted,
            // so a single element without a slug rejects the whole array.
            for (const Json& element : array) {
                const std::optional<QString> slug = optString(element, "slug");
                if (!slug)
                    throw TypeError(QStringLiteral("type 'Null' is not a subtype of type 'String'"));
                slugs.append(*slug);
            }
            for (const Json& element : array)
                mangas.append(Manga::fromJson(element));
            // Both lists are assigned only after both passes succeed, so a failure leaves neither
            // half-filled.
            _bookmarkedSlugs = slugs;
            _bookmarkedMangas = mangas;
            logLine(QStringLiteral("📚 ") + QString::number(_bookmarkedMangas.size())
                    + QStringLiteral(" mangas chargés des favoris"));
        }
    } catch (const std::exception& e) {
        // Any error (bad JSON, a non-array, a missing slug, a failing record conversion) empties
        // both lists; the damaged text stays in the store until the next save overwrites it.
        logLine(QStringLiteral("❌ Erreur lors du chargement des favoris: ") + errorText(e));
        _bookmarkedSlugs.clear();
        _bookmarkedMangas.clear();
    }
    _isLoading = false;
    emit changed();
    co_return;
}

QCoro::Task<void> BookmarksService::_saveBookmarks()
{
    // The store pointer is copied so the store stays alive across the await even if the service is
    // destroyed meanwhile.
    const std::shared_ptr<PreferenceStore> prefs = m_preferences;
    try {
        Json array = Json::array();
        for (const Manga& m : _bookmarkedMangas)
            array.push_back(m.toJson());
        // Only the record list is written; slugs are rebuilt from it on the next load. Errors are
        // logged and swallowed, so callers cannot tell that a save failed.
        co_await prefs->setString(kBookmarksData, dumpJson(array));
        logLine(QStringLiteral("✅ Favoris sauvegardés avec succès"));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la sauvegarde des favoris: ") + errorText(e));
    }
}

QCoro::Task<void> BookmarksService::addBookmark(Manga manga)
{
    // A slug already present is ignored, which keeps slugs unique in both lists.
    if (isBookmarked(manga.slug))
        co_return;
    QPointer<BookmarksService> self(this);
    _bookmarkedSlugs.append(manga.slug);
    _bookmarkedMangas.append(manga);
    co_await _saveBookmarks();
    // After the await the service may be gone; the guard skips the emit and log in that case.
    if (!self)
        co_return;
    emit changed();
    logLine(QStringLiteral("✅ Manga \"") + manga.title + QStringLiteral("\" ajouté aux favoris"));
}

QCoro::Task<void> BookmarksService::removeBookmark(QString slug)
{
    if (!isBookmarked(slug))
        co_return;
    QPointer<BookmarksService> self(this);
    _bookmarkedSlugs.removeAll(slug);
    _bookmarkedMangas.removeIf([&](const Manga& m) { return m.slug == slug; });
    co_await _saveBookmarks();
    if (!self)
        co_return;
    emit changed();
    logLine(QStringLiteral("✅ Manga supprimé des favoris"));
}

QCoro::Task<void> BookmarksService::toggleBookmark(Manga manga)
{
    if (isBookmarked(manga.slug))
        co_await removeBookmark(manga.slug);
    else
        co_await addBookmark(std::move(manga));
}

QCoro::Task<void> BookmarksService::clearBookmarks()
{
    QPointer<BookmarksService> self(this);
    const std::shared_ptr<PreferenceStore> prefs = m_preferences;
    _bookmarkedSlugs.clear();
    _bookmarkedMangas.clear();
    // Unlike the save path, an error from remove is not caught: it reaches the caller after memory
    // is already cleared, and changed() is not emitted.
    co_await prefs->remove(kBookmarksData);
    if (!self)
        co_return;
    emit changed();
    logLine(QStringLiteral("✅ Tous les favoris ont été supprimés"));
}

QCoro::Task<void> BookmarksService::refreshBookmarks()
{
    // Re-reads the store, replacing both lists, and emits changed() twice like the first load.
    co_await _loadBookmarks();
}

} // namespace kestrova
