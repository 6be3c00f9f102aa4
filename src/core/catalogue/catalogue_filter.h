#pragma once
// The catalogue page's filter: a lower-case substring search over the title, the
// description, the authors and the genres (never the synopsis), and the recent-updates
// filter, and the downloaded filter, which keeps the works with at least one chapter
// downloaded (on top of the search text and the recent-updates filter). Each list keeps a search index of its lower-cased texts, built once per list on
// the first search, so one pass at a keystroke only compares texts.
#include "models/manga.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <vector>

namespace kestrova {

// The lower-cased searchable texts of one list of works, in list order.
class SearchIndex {
public:
    SearchIndex() = default;
    explicit SearchIndex(const QList<Manga>& mangas);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    // Whether work i matches `lowerQuery` (already lower-cased; "" matches everything).
    bool matches(qsizetype i, const QString& lowerQuery) const;

    // Whether `manga` matches `lowerQuery`, without an index.
    static bool matches(const Manga& manga, const QString& lowerQuery);

private:
    struct Entry {
        QString title;
        QString description;
        QStringList authors;
        QStringList genres;
    };
    static bool entryMatches(const Entry& e, const QString& q);
    std::vector<Entry> m_entries;
};

// A list of works with its search index, shared (not copied) by the state and the grid.
// The index is built the first time a search text is applied to the list, so showing a
// list (the stored one at start-up, a fresh answer) costs nothing more than the list.
struct IndexedList {
    QList<Manga> mangas;

    const SearchIndex& index() const;
    bool hasIndex() const { return m_index != nullptr; }

    static std::shared_ptr<const IndexedList> make(QList<Manga> mangas);

private:
    mutable std::unique_ptr<const SearchIndex> m_index; // user-interface thread only
};

// What one filter pass reads.
struct FilterInput {
    std::shared_ptr<const IndexedList> all;     // `_allMangas`
    std::shared_ptr<const IndexedList> recent;  // `_recentMangas`
    const QSet<QString>* recentIds = nullptr;   // `_recentMangaIds`
    QString lowerQuery;                         // `_searchQuery`
    bool recentOnly = false;                    // `_showRecentUpdatesOnly`
    // Downloaded chapters by slug (works with none may be absent), and whether only
    // works with at least one are kept.
    const QHash<QString, int>* downloaded = nullptr;
    bool downloadedOnly = false;
};

// One pass's result: positions into `source` (the catalogue, or the recent list itself).
struct FilterResult {
    std::shared_ptr<const IndexedList> source;
    QList<int> rows;

    qsizetype size() const { return rows.size(); }
    const Manga& at(qsizetype i) const { return source->mangas.at(rows.at(i)); }
    QList<Manga> toList() const;
};

// `_filterMangas` on the catalogue, with its log lines ("🔍 Résultats: ..." when a search
// text is set; "⚠️ Aucune information sur les mangas récents disponible" when the
// recent filter has nothing to go on). The downloaded filter applies last, to whichever
// list the other rules gave.
FilterResult filterMangas(const FilterInput& input);

} // namespace kestrova
