/*
 * Registers the catalogue's types with QML under one module uri at version 1.0: the record value
 * as a metatype, three state types QML can create, and two list models QML may use but not create.
 */
#include "qml_registration.h"

#include "catalogue/cover_image.h"
#include "catalogue/manga_list_model.h"
#include "catalogue/manga_value.h"
#include "screens/manga_card_state.h"
#include "screens/manga_details_dialog_state.h"

#include <QQmlEngine>

namespace kestrova {

void registerCatalogueQmlTypes(const char* uri)
{
    qRegisterMetaType<MangaValue>();
    qmlRegisterType<CoverImage>(uri, 1, 0, "CoverImage");
    qmlRegisterType<MangaCardState>(uri, 1, 0, "MangaCardState");
    qmlRegisterType<MangaDetailsDialogState>(uri, 1, 0, "MangaDetailsDialogState");
    // Creating either list model from QML fails with this text as the error.
    const QString why = QStringLiteral("owned by a screen state");
    qmlRegisterUncreatableType<MangaListModel>(uri, 1, 0, "MangaListModel", why);
    qmlRegisterUncreatableType<ChapterListModel>(uri, 1, 0, "ChapterListModel", why);
}

} // namespace kestrova
