/*
 * Filters favourite manga by a substring query matched against their lower-cased title,
 * description, authors and genres.
 */
#include "bookmark_filter.h"

namespace kestrova::bookmarks {

// Only the fields are lowered, so q must already be lower case.
bool matches(const Manga& manga, const QString& q)
{
    if (manga.title.toLower().contains(q) || manga.description.toLower().contains(q))
        return true;
    for (const QString& author : manga.authors)
        if (author.toLower().contains(q))
            return true;
    for (const QString& genre : manga.genres)
        if (genre.toLower().contains(q))
            return true;
    return false;
}

QList<Manga> filter(const QList<Manga>& favourites, const QString& lowerQuery)
{
    // An empty query keeps every favourite.
    if (lowerQuery.isEmpty())
        return favourites;
    QList<Manga> out;
    for (const Manga& m : favourites)
        if (matches(m, lowerQuery))
            out.append(m);
    return out;
}

} // namespace kestrova::bookmarks
