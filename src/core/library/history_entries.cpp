/*
 * Turns history data from the service or the local cache into sorted history lines and supplies
 * the page's texts and removal helpers. appendLocalCache fills the raw list from the preference
 * store when needed; linesFrom then enriches each element from the catalogue map built by
 * mangaMapOf, keeping the unchanged element as the line's source. The source is what lineKey,
 * removeUnnamedLine and removeCacheEntry compare for lines without a slug. Errors are logged with
 * logLine rather than thrown.
 */
#include "history_entries.h"

#include "platform/log.h"
#include "services/reading_history.h"

#include <algorithm>

namespace kestrova::history {

QHash<QString, Manga> mangaMapOf(const QList<Manga>& all)
{
    QHash<QString, Manga> map;
    for (const Manga& m : all)
        map.insert(m.slug, m);
    return map;
}

QStringList tokenDiagnostics(const QString& token)
{
    QStringList lines;
    lines << QStringLiteral("🔑 Longueur totale du token: ") + QString::number(token.size());
    // Counts dot-separated segments; a JWT has exactly three, so "a.b.c" reports valid and "a.b"
    // reports 2 parts.
    const qsizetype parts = token.split(QLatin1Char('.')).size();
    lines << QStringLiteral("🔑 Format du token (vérifie JWT): ")
                 + (parts == 3 ? QStringLiteral("Valide (3 parties)")
                               : QStringLiteral("Invalide (") + QString::number(parts) + QStringLiteral(" parties)"));
    lines << QStringLiteral("🔑 Début du token (Bearer): ")
                 + (token.startsWith(QStringLiteral("Bearer")) ? QStringLiteral("Oui (à enlever)")
                                                               : QStringLiteral("Non (correct)"));
    return lines;
}

std::optional<QString> withoutBearerPrefix(const QString& token)
{
    static const QString prefix = QStringLiteral("Bearer ");
    if (!token.startsWith(prefix))
        return std::nullopt;
    // The seven prefix characters are dropped, so "Bearer xyz" gives "xyz".
    return token.mid(prefix.size());
}

void appendLocalCache(QList<Json>& list, const PreferenceStore& store)
{
    // This line is logged on every call, before the cache is looked at.
    logLine(QStringLiteral("⚠️ Liste d'historique vide - Tentative de vérification du cache local"));
    try {
        const std::optional<QString> text = store.getString(ReadingHistory::kKey);
        if (!text) {
            logLine(QStringLiteral("⚠️ Aucun cache local trouvé"));
            return;
        }
        const Json cached = parseJson(*text);
        // A non-array cache is thrown here and caught below, so it only produces the error log
        // line.
        if (!cached.is_array())
            throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'List<dynamic>'")
                                .arg(jsonTypeName(cached)));
        logLine(QStringLiteral("✅ Cache local trouvé avec ") + QString::number(cached.size())
                + QStringLiteral(" éléments"));
        // An empty cached array logs its size of 0 and adds nothing.
        if (cached.empty())
            return;
        logLine(QStringLiteral("🔄 Utilisation du cache local à la place de l'API"));
        for (const Json& e : cached)
            list.append(e);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la récupération du cache local: ") + errorText(e));
    }
}

QList<HistoryLine> linesFrom(const QList<Json>& list, const QHash<QString, Manga>& mangaMap)
{
    QList<HistoryLine> out;
    for (const Json& element : list) {
        try {
            if (!element.is_object())
                throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>'")
                                    .arg(jsonTypeName(element)));
            // Enrichment happens on this copy; the line's source keeps the element exactly as
            // received.
            Json item = element;
            auto slug = item.find("mangaSlug");
            if (slug != item.end() && slug->is_string()) {
                const auto record = mangaMap.constFind(qs(slug->get<std::string>()));
                if (record != mangaMap.constEnd()) {
                    item["mangaTitle"] = ss(record->title);
                    item["coverUrl"] = ss(record->coverUrl);
                }
            }
            // fromJson errors for this element are caught below, so one bad element skips only
            // itself.
            out.append(HistoryLine{ReadingProgress::fromJson(item), element});
        } catch (const std::exception& e) {
            logLine(QStringLiteral("❌ Erreur lors du parsing d'un élément d'historique: ") + errorText(e));
            logLine(QStringLiteral("❌ Données problématiques: ") + textForm(element));
        }
    }
    // stable_sort keeps elements with equal updatedAt in their input order.
    std::stable_sort(out.begin(), out.end(), [](const HistoryLine& a, const HistoryLine& b) {
        return a.progress.updatedAt.isAfter(b.progress.updatedAt);
    });
    return out;
}

QList<ReadingProgress> historyFrom(const QList<Json>& list, const QHash<QString, Manga>& mangaMap)
{
    QList<ReadingProgress> out;
    for (HistoryLine& line : linesFrom(list, mangaMap))
        out.append(std::move(line.progress));
    return out;
}

QString lineKey(const HistoryLine& line)
{
    // Lines without a slug are keyed by their whole source text; two identical sources give the
    // same key, which CardListModel::setRows would suffix.
    if (line.progress.mangaSlug.isEmpty())
        return QStringLiteral("local:") + textForm(line.source);
    // Example: slug "abc" at chapter 7 gives "abc#7".
    return line.progress.mangaSlug + QLatin1Char('#') + QString::number(line.progress.chapter);
}

QString countLine(qsizetype count)
{
    // Only counts of 2 or more take the plural, so 0 gives "0 manga dans votre historique".
    return QString::number(count) + QStringLiteral(" manga") + (count >= 2 ? QStringLiteral("s") : QString())
           + QStringLiteral(" dans votre historique");
}

QString deleteConfirmationText(const ReadingProgress& progress, const QHash<QString, Manga>& mangaMap)
{
    QString name;
    // The catalogue title wins over the entry's own title, with "ce manga" as the last fallback.
    const auto record = mangaMap.constFind(progress.mangaSlug);
    if (record != mangaMap.constEnd())
        name = record->title;
    else if (progress.mangaTitle)
        name = *progress.mangaTitle;
    else
        name = QStringLiteral("ce manga");
    return QStringLiteral("Voulez-vous vraiment supprimer ") + name + QStringLiteral(" (chapitre ")
           + QString::number(progress.chapter) + QStringLiteral(") de votre historique ?");
}

qsizetype removeSameWorkAndChapter(QList<ReadingProgress>& history, const QString& slug, qint64 chapter)
{
    return history.removeIf([&](const ReadingProgress& p) { return p.mangaSlug == slug && p.chapter == chapter; });
}

qsizetype removeWork(QList<HistoryLine>& lines, const QString& slug)
{
    // An empty slug removes nothing, so lines without a slug are only removed through
    // removeUnnamedLine.
    if (slug.isEmpty())
        return 0;
    return lines.removeIf([&](const HistoryLine& l) { return l.progress.mangaSlug == slug; });
}

bool removeUnnamedLine(QList<HistoryLine>& lines, const Json& source)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only lines without a slug are compared by source, and only the first match is removed.
        if (lines.at(i).progress.mangaSlug.isEmpty() && lines.at(i).source == source) {
            lines.removeAt(i);
            return true;
        }
    }
    return false;
}

bool removeCacheEntry(Json& cacheList, const Json& source)
{
    // A cache that is not an array is left untouched and reports false.
    if (!cacheList.is_array())
        return false;
    for (auto it = cacheList.begin(); it != cacheList.end(); ++it) {
        if (*it == source) {
            cacheList.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace kestrova::history
