/*
 * Keeps the user's display settings in memory and mirrors them to the preference store. The
 * constructor starts loadSettings, which reads each key at once, falls back to defaults and emits
 * changed(). setThemeIndex stores the new index, awaits saveSettings, which writes all five values
 * back, and emits changed() only if the service still exists after the writes. The theme index is
 * the only value changed here; the others are written back as they were loaded.
 */
#include "settings_service.h"

#include "platform/log.h"

#include <QPointer>

namespace kestrova {
namespace {
const QString kDarkMode = QStringLiteral("darkMode");
const QString kThemeIndex = QStringLiteral("themeIndex");
const QString kUseGreyTheme = QStringLiteral("useGreyTheme");
const QString kShowContextMenu = QStringLiteral("showContextMenu");
const QString kFontSize = QStringLiteral("fontSize");
const QString kLanguage = QStringLiteral("language");
} // namespace

SettingsService::SettingsService(std::shared_ptr<PreferenceStore> preferences, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences))
{
    // The task is not awaited, but the reads inside never wait, so the values are set and
    // changed() is emitted before the constructor returns.
    loadSettings();
}

QString SettingsService::themeName(qint64 index)
{
    static const char* const names[] = {"sombre", "gris", "bleu", "violet", "vert"};
    // Indices outside the five-entry table, such as -1 or 5, give an empty name, and setThemeIndex
    // then skips its log line.
    if (index < 0 || index > 4)
        return QString();
    return QString::fromUtf8(names[index]);
}

QCoro::Task<void> SettingsService::loadSettings()
{
    // Reads are immediate: this runs as one step, no waiting inside.
    try {
        const PreferenceStore& prefs = *m_preferences;
        m_darkMode = prefs.getBool(kDarkMode).value_or(true);
        // A store without themeIndex falls back to useGreyTheme: true maps to index 1, false or
        // missing to index 0.
        if (prefs.containsKey(kThemeIndex))
            m_themeIndex = prefs.getInt(kThemeIndex).value_or(0);
        else
            m_themeIndex = prefs.getBool(kUseGreyTheme).value_or(false) ? 1 : 0;
        m_showContextMenu = prefs.getBool(kShowContextMenu).value_or(true);
        m_fontSize = prefs.getDouble(kFontSize).value_or(16.0);
        m_language = prefs.getString(kLanguage).value_or(QStringLiteral("fr"));
        // Not reached when a read throws: the values read so far stay, the rest keep their
        // defaults, and no changed() is sent.
        emit changed();
    } catch (const std::exception& e) {
        logLine(QStringLiteral("Erreur lors du chargement des paramètres: ") + errorText(e));
    }
    co_return;
}

QCoro::Task<void> SettingsService::saveSettings()
{
    QPointer<SettingsService> self(this);
    // Keep the store alive even if this service goes away between writes.
    const std::shared_ptr<PreferenceStore> prefs = m_preferences;
    // Copied before the first wait, so the writes touch no member of a service that may be gone
    // after any co_await, and one save writes one snapshot.
    const bool darkMode = m_darkMode;
    const qint64 themeIndex = m_themeIndex;
    const bool showContextMenu = m_showContextMenu;
    const double fontSize = m_fontSize;
    const QString language = m_language;
    try {
        // The writes run in order, and a throw stops the rest, so the earlier keys stay saved. The
        // failure is only logged and never reaches the caller.
        co_await prefs->setBool(kDarkMode, darkMode);
        co_await prefs->setInt(kThemeIndex, themeIndex);
        co_await prefs->setBool(kShowContextMenu, showContextMenu);
        co_await prefs->setDouble(kFontSize, fontSize);
        co_await prefs->setString(kLanguage, language);
        logLine(QStringLiteral("✅ Paramètres sauvegardés avec succès: ThèmeIndex=") + QString::number(themeIndex));
    } catch (const std::exception& e) {
        logLine(QStringLiteral("❌ Erreur lors de la sauvegarde des paramètres: ") + errorText(e));
    }
}

QCoro::Task<void> SettingsService::setThemeIndex(qint64 index)
{
    // The same index means no save, no log and no signal.
    if (index == m_themeIndex)
        co_return;
    QPointer<SettingsService> self(this);
    // Set before the save so that saveSettings' snapshot carries the new index.
    m_themeIndex = index;
    co_await saveSettings();
    // The service may be destroyed during the save; if so, nothing after this touches members.
    if (!self)
        co_return;
    const QString name = themeName(index);
    if (!name.isEmpty())
        logLine(QStringLiteral("🎨 Changement de thème appliqué: ") + name);
    // Emitted even when the save failed, because saveSettings catches its own errors.
    emit changed();
}

void SettingsService::chooseTheme(int index)
{
    setThemeIndex(index);
}

} // namespace kestrova
