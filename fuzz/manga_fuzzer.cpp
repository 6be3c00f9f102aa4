// libFuzzer target: a catalogue record (Manga) decoded from arbitrary JSON text.
// Property: a decoded record encodes to JSON that decodes to the same record.
#include "models/manga.h"
#include "record_fuzz.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::expectOnlyDataErrors([&] {
        const Json json = parseJson(fuzz::inputText(data, size));
        const Manga m = Manga::fromJson(json);
        const Json encoded = m.toJson();
        const Manga again = Manga::fromJson(parseJson(dumpJson(encoded)));
        if (!(again == m))
            fuzz::fail("Manga does not survive encode and decode", dumpJson(encoded));
    });
    return 0;
}
