#pragma once
// The favourites page's search: a work matches when the lower-cased query is found in its
// title, its description, one of its authors or one of its genres (all lower-cased).
#include "models/manga.h"

#include <QList>
#include <QString>

namespace kestrova::bookmarks {

bool matches(const Manga& manga, const QString& lowerQuery);
// The works that match, in favourites order; all of them for an empty query.
QList<Manga> filter(const QList<Manga>& favourites, const QString& lowerQuery);

} // namespace kestrova::bookmarks
