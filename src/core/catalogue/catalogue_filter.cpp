/*
 * Filters the catalogue page's list by search text, recent updates and downloaded chapters.
 * filterMangas runs searchAndRecent, which matches the lower-cased query against each list's
 * lazily built SearchIndex and then applies the recent-updates rule. It then hands that result to
 * keepDownloaded. Results are row positions into a shared IndexedList rather than copies of works;
 * toList copies them out on request.
 */
#include "catalogue_filter.h"

#include "platform/log.h"

namespace kestrova {

namespace {
QStringList lowered(const QStringList& texts)
{
    QStringList out;
    out.reserve(texts.size());
    for (const QString& t : texts)
        out.append(t.toLower());
    return out;
}

bool anyContains(const QStringList& texts, const QString& q)
{
    for (const QString& t : texts)
        if (t.contains(q))
            return true;
    return false;
}
} // namespace

// One entry per work, in list order, so entry i lines up with row i of the same list.
SearchIndex::SearchIndex(const QList<Manga>& mangas)
{
    m_entries.reserve(size_t(mangas.size()));
    for (const Manga& m : mangas)
        m_entries.push_back(Entry{m.title.toLower(), m.description.toLower(), lowered(m.authors), lowered(m.genres)});
}

// The query must already be lower case; an empty query matches every entry, since any string
// contains "".
bool SearchIndex::entryMatches(const Entry& e, const QString& q)
{
    return e.title.contains(q) || e.description.contains(q) || anyContains(e.authors, q) || anyContains(e.genres, q);
}

bool SearchIndex::matches(qsizetype i, const QString& lowerQuery) const
{
    return entryMatches(m_entries[size_t(i)], lowerQuery);
}

// Builds a throwaway entry, lowering every text on each call.
bool SearchIndex::matches(const Manga& m, const QString& lowerQuery)
{
    return entryMatches(Entry{m.title.toLower(), m.description.toLower(), lowered(m.authors), lowered(m.genres)},
                        lowerQuery);
}

std::shared_ptr<const IndexedList> IndexedList::make(QList<Manga> mangas)
{
    auto list = std::make_shared<IndexedList>();
    list->mangas = std::move(mangas);
    return list;
}

const SearchIndex& IndexedList::index() const
{
    // Built on first use and kept through mutable state behind a const method, with no locking.
    if (!m_index)
        m_index = std::make_unique<const SearchIndex>(mangas);
    return *m_index;
}

QList<Manga> FilterResult::toList() const
{
    QList<Manga> out;
    out.reserve(rows.size());
    for (int row : rows)
        out.append(source->mangas.at(row));
    return out;
}

namespace {
QList<int> matchingRows(const IndexedList& list, const QString& q)
{
    QList<int> rows;
    const qsizetype n = list.mangas.size();
    rows.reserve(n);
    // An empty query keeps every row without building the index.
    if (q.isEmpty()) {
        for (qsizetype i = 0; i < n; ++i)
            rows.append(int(i));
        return rows;
    }
    const SearchIndex& index = list.index();
    for (qsizetype i = 0; i < n; ++i)
        if (index.matches(i, q))
            rows.append(int(i));
    return rows;
}

// Only the works with at least one downloaded chapter, when that filter is on.
FilterResult keepDownloaded(FilterResult result, const FilterInput& input)
{
    if (!input.downloadedOnly)
        return result;
    QList<int> kept;
    // With no downloads map, or an empty one, nothing is kept; a work absent from the map counts
    // as zero chapters.
    if (input.downloaded && !input.downloaded->isEmpty())
        for (int row : std::as_const(result.rows))
            if (input.downloaded->value(result.source->mangas.at(row).slug, 0) > 0)
                kept.append(row);
    result.rows = std::move(kept);
    return result;
}

// The search text, then the recent-updates filter.
FilterResult searchAndRecent(const FilterInput& input)
{
    // A missing list is treated as an empty one, so the result always has a source.
    static const auto empty = IndexedList::make({});
    const auto all = input.all ? input.all : empty;
    const auto recent = input.recent ? input.recent : empty;
    const QString& q = input.lowerQuery;

    FilterResult result{all, {}};
    result.rows = matchingRows(*all, q);
    if (!q.isEmpty())
        logLine(QStringLiteral("🔍 Résultats: ") + QString::number(result.rows.size())
                + QStringLiteral(" mangas trouvés pour \"") + q + QStringLiteral("\""));
    if (!input.recentOnly)
        return result;

    // The recent list is filtered as it stands, not intersected with the catalogue.
    if (!recent->mangas.isEmpty())
        return FilterResult{recent, matchingRows(*recent, q)};

    // Without a recent list, the catalogue's matches are narrowed by recent ids. With no ids, the
    // result is empty but still sourced from the catalogue.
    if (!input.recentIds || input.recentIds->isEmpty()) {
        logLine(QStringLiteral("⚠️ Aucune information sur les mangas récents disponible"));
        return FilterResult{all, {}};
    }
    QList<int> kept;
    for (int row : result.rows)
        if (input.recentIds->contains(all->mangas.at(row).id))
            kept.append(row);
    return FilterResult{all, kept};
}

} // namespace

FilterResult filterMangas(const FilterInput& input) { return keepDownloaded(searchAndRecent(input), input); }

} // namespace kestrova
