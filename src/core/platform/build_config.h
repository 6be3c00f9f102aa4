#pragma once
// Every setting of the build in one place, with run-time overrides from the
// environment (KESTROVA_* variables) or a JSON config file named by
// KESTROVA_CONFIG (same keys as the variables, without the prefix, in lower
// camel case: {"apiBase": "...", "extraCa": "..."}). Environment wins over the file.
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
    QString discordAppId;         // presence application id (19 digits)
    QString fallbackUserName;
    QString placeholderEmail;
    QString developerCredit;      // "Développé par" on the settings page
    qint64 maxBodyBytes = 32 * 1024 * 1024; // HTTP response body cap
    qint64 httpTimeoutMs = 60000;   // time limit of requests that have none of their own; 0 = none
    qint64 httpMaxTimeoutMs = 0;    // upper bound on every request's time limit; 0 = none

    // The compiled-in defaults.
    static BuildConfig defaults();
    // Defaults overridden by the config file and the environment given.
    static BuildConfig fromEnvironment(const QProcessEnvironment& env);

    // The process-wide settings (built from the real environment on first use).
    static const BuildConfig& instance();
    // Replaces the process-wide settings (tests, tools).
    static void setInstance(const BuildConfig& config);
    // Rebuilds the process-wide settings from the current environment.
    static void reloadFromEnvironment();
};

} // namespace kestrova
