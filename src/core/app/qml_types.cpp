/*
 * Registers the screen states, models and shell objects under the QML module "Kestrova" 1.0, and
 * lets QML write to the shared diagnostic log. Screen states can be created from QML. Models,
 * services, router, theme, start-up and reader parts are registered as uncreatable, so QML can use
 * them as property and argument types while only C++ builds them. The shortcut table is a
 * singleton, and the catalogue types come from their own registration function.
 */
#include "qml_types.h"

#include "app/kestrova_app.h"
#include "downloads/chapter_downloads.h"
#include "navigation/routes.h"
#include "navigation/shortcut_help.h"
#include "services/service_registry.h"
#include "app/startup.h"
#include "reader/page_display.h"
#include "reader/page_items_model.h"
#include "reader/reader_settings_dialog.h"
#include "reader/scroll_controller.h"
#include "app/catalogue_qml_registration.h"
#include "screens/login_screen_state.h"
#include "screens/reader_screen_state.h"
#include "screens/register_screen_state.h"
#include "screens/reset_password_screen_state.h"
#include "screens/bookmarks_screen_state.h"
#include "screens/downloads_screen_state.h"
#include "screens/history_screen_state.h"
#include "screens/manga_details_screen_state.h"
#include "screens/settings_screen_state.h"
#include "theme/app_theme.h"

#include "platform/log.h"

#include <QQmlEngine>

namespace kestrova {

// Goes through the same logLine the C++ code uses, so QML lines carry no console prefix.
void QmlLog::line(const QString& text) const { logLine(text); }

void registerKestrovaQmlTypes()
{
    // The static flag makes every call after the first return at once, so the types are registered
    // once per process however many engines call this.
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* uri = "Kestrova";
    qmlRegisterType<LoginScreenState>(uri, 1, 0, "LoginScreenState");
    qmlRegisterType<RegisterScreenState>(uri, 1, 0, "RegisterScreenState");
    qmlRegisterType<ResetPasswordScreenState>(uri, 1, 0, "ResetPasswordScreenState");
    qmlRegisterType<ReaderScreenState>(uri, 1, 0, "ReaderScreenState");
    qmlRegisterType<HistoryScreenState>(uri, 1, 0, "HistoryScreenState");
    qmlRegisterType<BookmarksScreenState>(uri, 1, 0, "BookmarksScreenState");
    qmlRegisterType<SettingsScreenState>(uri, 1, 0, "SettingsScreenState");
    qmlRegisterType<MangaDetailsScreenState>(uri, 1, 0, "MangaDetailsScreenState");
    qmlRegisterType<DownloadsScreenState>(uri, 1, 0, "DownloadsScreenState");
    qmlRegisterType<ChapterDownloadStatus>(uri, 1, 0, "ChapterDownloadStatus");
    // The message given to an uncreatable type is the error QML reports when a document tries to
    // instantiate it.
    qmlRegisterUncreatableType<ChapterDownloadModel>(uri, 1, 0, "ChapterDownloadModel",
                                                     QStringLiteral("owned by the details views"));
    qmlRegisterUncreatableType<DownloadListModel>(uri, 1, 0, "DownloadListModel",
                                                  QStringLiteral("owned by the downloads page"));
    const QString why = QStringLiteral("created by start-up");
    qmlRegisterUncreatableType<ServiceRegistry>(uri, 1, 0, "ServiceRegistry", why);
    qmlRegisterUncreatableType<AppRouter>(uri, 1, 0, "AppRouter", why);
    qmlRegisterUncreatableType<ThemeLayer>(uri, 1, 0, "ThemeLayer", why);
    qmlRegisterUncreatableType<KestrovaAppState>(uri, 1, 0, "KestrovaAppState", why);
    qmlRegisterUncreatableType<AppStartup>(uri, 1, 0, "AppStartup", why);
    const QString reader = QStringLiteral("owned by the reader");
    qmlRegisterUncreatableType<PageDisplay>(uri, 1, 0, "PageDisplay", reader);
    qmlRegisterUncreatableType<PageItemsModel>(uri, 1, 0, "PageItemsModel", reader);
    qmlRegisterUncreatableType<ScrollController>(uri, 1, 0, "ScrollController", reader);
    qmlRegisterUncreatableType<ReaderSettingsDraft>(uri, 1, 0, "ReaderSettingsDraft", reader);
    // The engine calls this factory when the singleton is first used and keeps the returned
    // object, so each engine gets its own table.
    qmlRegisterSingletonType<shortcuts::ShortcutTable>(uri, 1, 0, "ShortcutTable", [](QQmlEngine*, QJSEngine*) -> QObject* {
        return new shortcuts::ShortcutTable;
    });
    registerCatalogueQmlTypes(uri);
}

} // namespace kestrova
