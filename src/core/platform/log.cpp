/*
 * Writes log lines to stderr, when that output is enabled, and to every live LogCapture. Captures
 * form a stack through m_previous, headed by g_capture, so nested captures all receive each line.
 */
#include "log.h"

#include <cstdio>

namespace kestrova {
namespace {
LogCapture* g_capture = nullptr;
bool g_toStderr = true;
} // namespace

void logLine(const QString& line)
{
    if (g_toStderr) {
        const QByteArray utf8 = line.toUtf8();
        std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    // Walks from the innermost capture outwards, so an outer capture also records lines logged
    // while an inner one is alive.
    for (LogCapture* c = g_capture; c; c = c->m_previous)
        c->m_lines.append(line);
}

void setLogToStderr(bool enabled) { g_toStderr = enabled; }

// Pushes this capture onto the stack; the destructor pops it only if it is still the top.
LogCapture::LogCapture() : m_previous(g_capture) { g_capture = this; }

LogCapture::~LogCapture()
{
    // Captures are strictly nested (stack objects).
    if (g_capture == this)
        g_capture = m_previous;
}

QStringList LogCapture::lines() const { return m_lines; }

bool LogCapture::contains(const QString& fragment) const
{
    for (const QString& l : m_lines)
        if (l.contains(fragment))
            return true;
    return false;
}

QString LogCapture::joined() const { return m_lines.join(QLatin1Char('\n')); }

void LogCapture::clear() { m_lines.clear(); }

} // namespace kestrova
