/*
 * Converts records to and from QVariant for QML: a record goes out as a MangaValue and comes back
 * from a MangaValue, a QJSValue or a plain map.
 */
#include "manga_value.h"

#include <QJSValue>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace kestrova {

QVariant mangaToVariant(const Manga& manga) { return QVariant::fromValue(MangaValue(manga)); }

std::optional<Manga> mangaFromVariant(const QVariant& value)
{
    if (value.metaType() == QMetaType::fromType<MangaValue>()) {
        const MangaValue v = value.value<MangaValue>();
        if (v.isValid())
            return v.manga();
        return std::nullopt;
    }
    // A QJSValue is unwrapped into a variant and checked again by the same rules.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return mangaFromVariant(value.value<QJSValue>().toVariant());
    // A map is written out as compact JSON and read by the record decoder; if decoding throws, the
    // result is nothing.
    if (value.metaType().id() == QMetaType::QVariantMap) {
        const QJsonValue json = QJsonValue::fromVariant(value);
        if (!json.isObject())
            return std::nullopt;
        try {
            const QByteArray text = QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
            return Manga::fromJson(parseJson(text));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace kestrova
