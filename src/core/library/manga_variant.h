#pragma once
// A catalogue record in its JSON form as a QML value (the form the cards and the details
// dialog read).
#include "models/manga.h"

#include <QVariantMap>

namespace kestrova::library {

QVariantMap mangaVariant(const Manga& manga);

} // namespace kestrova::library
