#pragma once
// Shared pieces of the record-decoding fuzz targets.
#include "platform/errors.h"
#include "platform/json.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kestrova::fuzz {

inline QString inputText(const uint8_t* data, size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A broken property: print it and stop, so libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "property broken: %s\n%s\n", what, detail.toUtf8().constData());
    std::abort();
}

// The decoders report bad input with the project's exceptions (or nlohmann's); anything
// else escaping them is a fault.
template<typename F>
void expectOnlyDataErrors(F&& f)
{
    try {
        f();
    } catch (const Error&) {
    } catch (const Json::exception&) {
    }
}

} // namespace kestrova::fuzz
