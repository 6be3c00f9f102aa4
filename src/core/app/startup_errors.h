#pragma once
// How a start-up failure is presented: the error window's title and message.
#include <QString>
#include <exception>

namespace kestrova {

struct StartupErrorText {
    QString title;
    QString message;
};

// The classification of `_initializeApp`'s handler (first matching rule wins).
StartupErrorText classifyStartupError(std::exception_ptr error);
// The shorter rule of the fallback window shown by `main`.
StartupErrorText classifyFallbackError(std::exception_ptr error);

} // namespace kestrova
