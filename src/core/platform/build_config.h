#pragma once
// Every setting of the build in one place. The compiled-in defaults come from
// the CMake cache (cmake/KestrovaBuildSettings.cmake) and name only hosts under
// the reserved ".invalid" domain, so an unconfigured build never leaves the
// machine. At run time they are overridden, in this order (last wins):
//   1. a JSON config file: the one named by KESTROVA_CONFIG, or, when that
//      variable is unset, $XDG_CONFIG_HOME/kestrova/config.json (silently
//      skipped when missing); KESTROVA_CONFIG set but empty reads no file;
//   2. the KESTROVA_* environment variables.
// File keys (all texts except the three numbers): apiBase, webRoot, coverBase,
// placeholderImageBase, primaryBase, primaryName, readerareaHost, readerareaName,
// preloadHost, preloadName, extraCa, discordAppId, developerCredit, maxBodyBytes,
// httpTimeoutMs, httpMaxTimeoutMs.
#include <QProcessEnvironment>
#include <QString>

namespace kestrova {

struct BuildConfig {
    QString version;              // "2.1.2"
    QString apiBase;              // service base URL, ends in "/api", no trailing slash
    QString webRoot;              // service web site root (download page: webRoot + "#download")
    QString coverBase;            // cover base URL, ends with "/"
    QString placeholderImageBase; // put in front of "500x700?text="
    QString primaryBase;          // primary source site: scheme and host, no trailing slash
    QString primaryHost;          // host (and port, if any) of primaryBase
    QString primaryName;
    QString readerAreaHost;
    QString readerAreaName;
    QString preloadHost;
    QString preloadName;
    QString extraCaFile;          // PEM file of extra trusted CAs, empty for none
    QString discordAppId;         // presence application id (19 digits); empty: presence idle
    QString developerCredit;      // "Développé par" text of the settings screen
    QString fallbackUserName;
    QString placeholderEmail;
    qint64 maxBodyBytes = 32 * 1024 * 1024; // HTTP response body cap
    qint64 httpTimeoutMs = 60000;   // time limit of requests that have none of their own; 0 = none
    qint64 httpMaxTimeoutMs = 0;    // upper bound on every request's time limit; 0 = none

    // The compiled-in defaults.
    static BuildConfig defaults();
    // The user's config file: $XDG_CONFIG_HOME/kestrova/config.json (empty when the
    // platform has no config folder).
    static QString userConfigFile();
    // Defaults overridden by the config file and the environment given. A missing
    // user config file is silent; a file that cannot be read or is not a JSON
    // object is logged and ignored, and so is each key of a wrong type or unknown.
    static BuildConfig fromEnvironment(const QProcessEnvironment& env);

    // The process-wide settings (built from the real environment on first use).
    static const BuildConfig& instance();
    // Replaces the process-wide settings (tests, tools).
    static void setInstance(const BuildConfig& config);
    // Rebuilds the process-wide settings from the current environment.
    static void reloadFromEnvironment();
};

} // namespace kestrova
