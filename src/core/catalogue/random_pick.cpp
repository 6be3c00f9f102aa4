/*
 * Draws one work at random from the whole list and builds the page's message.
 */
#include "random_pick.h"

namespace kestrova {

RandomPick pickRandomManga(const QList<Manga>& all, QRandomGenerator& random)
{
    if (all.isEmpty())
        return {std::nullopt, QStringLiteral("Aucun scan disponible pour la sélection aléatoire")};
    // bounded(n) gives 0 to n-1, so with 5 works the index is 0 to 4; the empty check above keeps
    // n nonzero.
    const Manga& picked = all.at(qsizetype(random.bounded(quint64(all.size()))));
    return {picked, QStringLiteral("Scan aléatoire sélectionné: ") + picked.title};
}

} // namespace kestrova
