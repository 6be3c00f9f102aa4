#pragma once
// The catalogue page's random pick: one work drawn uniformly from the whole catalogue
// (whatever the filter and the search text), and the message that goes with it.
#include "models/manga.h"

#include <QList>
#include <QRandomGenerator>
#include <optional>

namespace kestrova {

struct RandomPick {
    std::optional<Manga> manga; // nothing when the catalogue is empty
    QString message;            // "Scan aléatoire sélectionné: <title>" or "Aucun scan disponible ..."
};

RandomPick pickRandomManga(const QList<Manga>& all, QRandomGenerator& random);

} // namespace kestrova
