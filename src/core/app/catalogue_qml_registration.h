#pragma once
// Registers the catalogue screens' QML types ("Kestrova 1.0"): the home shell and its page,
// the card, the details dialog, the search box, the status indicator and their helpers.
namespace kestrova {
void registerCatalogueQmlTypes(const char* uri);
}
