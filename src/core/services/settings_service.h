#pragma once
// Application settings kept across runs. Only `themeIndex` has an effect (the five
// colour themes); the others are loaded and written back as they are.
// A notifying service: `changed()` after every load and every theme change.
#include "platform/preferences.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

namespace kestrova {

class SettingsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY changed)
    Q_PROPERTY(int themeIndex READ themeIndex NOTIFY changed)
    Q_PROPERTY(bool showContextMenu READ showContextMenu NOTIFY changed)
    Q_PROPERTY(double fontSize READ fontSize NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)

public:
    // Sets the defaults and starts loadSettings (not awaited).
    explicit SettingsService(std::shared_ptr<PreferenceStore> preferences, QObject* parent = nullptr);

    bool darkMode() const { return m_darkMode; }
    int themeIndex() const { return int(m_themeIndex); }
    bool showContextMenu() const { return m_showContextMenu; }
    double fontSize() const { return m_fontSize; }
    QString language() const { return m_language; }

    // The French name of a theme ("sombre", "gris", "bleu", "violet", "vert");
    // empty outside 0..4.
    static QString themeName(qint64 index);

    QCoro::Task<void> setThemeIndex(qint64 index);
    // Starts setThemeIndex without waiting (for QML).
    Q_INVOKABLE void chooseTheme(int index);

    QCoro::Task<void> loadSettings();
    QCoro::Task<void> saveSettings();

signals:
    void changed();

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    bool m_darkMode = true;
    qint64 m_themeIndex = 0;
    bool m_showContextMenu = true;
    double m_fontSize = 16.0;
    QString m_language = QStringLiteral("fr");
};

} // namespace kestrova
