#pragma once
// Diagnostic log: one free-text UTF-8 line per call on stderr. No levels, no file.
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrova {

// Writes one line to the debug console (stderr) and to any active capture.
void logLine(const QString& line);

// While alive, every logged line is also recorded here (for tests). Captures nest.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // True if some line contains `fragment`.
    bool contains(const QString& fragment) const;
    // True if some line contains `fragment` anywhere in the whole capture text.
    QString joined() const;
    void clear();

private:
    QStringList m_lines;
    LogCapture* m_previous = nullptr;
    friend void logLine(const QString&);
};

// Silences stderr output (lines still reach captures). Used by tools that keep
// stdout/stderr for their own purposes.
void setLogToStderr(bool enabled);

} // namespace kestrova
