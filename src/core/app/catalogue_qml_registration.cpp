/*
 * Registers the catalogue's C++ types with QML under the module URI the caller gives, all at
 * version 1.0. MangaValue is registered as a metatype so that it can travel inside QVariant values
 * and queued signals. The cover image, the screen states and the status indicator can be created
 * from QML. The two list models are uncreatable: QML can hold them as property values, but an
 * instance has to come from C++, and creating one from QML fails with the given reason.
 */
#include "catalogue_qml_registration.h"

#include "catalogue/cover_image.h"
#include "catalogue/manga_list_model.h"
#include "catalogue/manga_value.h"
#include "catalogue/server_status.h"
#include "screens/home_content_state.h"
#include "screens/home_screen_state.h"
#include "screens/search_box_state.h"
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
    qmlRegisterType<HomeScreenState>(uri, 1, 0, "HomeScreenState");
    qmlRegisterType<HomeContentState>(uri, 1, 0, "HomeContentState");
    qmlRegisterType<SearchBoxState>(uri, 1, 0, "SearchBoxState");
    qmlRegisterType<ServerStatusState>(uri, 1, 0, "ServerStatusState");
    const QString why = QStringLiteral("owned by a screen state");
    qmlRegisterUncreatableType<MangaListModel>(uri, 1, 0, "MangaListModel", why);
    qmlRegisterUncreatableType<ChapterListModel>(uri, 1, 0, "ChapterListModel", why);
}

} // namespace kestrova
