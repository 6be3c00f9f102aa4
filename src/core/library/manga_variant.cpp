/*
 * Converts a record to a QVariantMap by serialising its JSON to text and reparsing it with
 * QJsonDocument.
 */
#include "manga_variant.h"

#include <QJsonDocument>

namespace kestrova::library {

QVariantMap mangaVariant(const Manga& manga)
{
    return QJsonDocument::fromJson(dumpJson(manga.toJson()).toUtf8()).toVariant().toMap();
}

} // namespace kestrova::library
