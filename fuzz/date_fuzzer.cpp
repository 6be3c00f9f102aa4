// libFuzzer target: the lenient ISO-8601 reader (DateTime::tryParse / parse).
// Properties: parse and tryParse agree; whatever is accepted prints (toIso8601String)
// to a text that reads back as the very same value, and that text is stable.
#include "platform/datetime.h"
#include "record_fuzz.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = fuzz::inputText(data, size);
    const std::optional<DateTime> value = DateTime::tryParse(text);
    bool threw = false;
    try {
        const DateTime strict = DateTime::parse(text);
        if (!value || !(strict == *value))
            fuzz::fail("parse accepts what tryParse refuses (or reads it otherwise)", text);
    } catch (const Error&) {
        threw = true;
    }
    if (value && threw)
        fuzz::fail("tryParse accepts what parse refuses", text);
    if (!value)
        return 0;

    const QString printed = value->toIso8601String();
    const std::optional<DateTime> back = DateTime::tryParse(printed);
    if (!back || !(*back == *value))
        fuzz::fail("an accepted date does not read back from its own text", text + QStringLiteral(" -> ") + printed);
    if (back->toIso8601String() != printed)
        fuzz::fail("the text of a date is not stable", printed);
    (void)value->toString();
    return 0;
}
