// libFuzzer target: a progress record (ReadingProgress) decoded from arbitrary JSON text,
// as the service's progress answers and the history entries are read.
// Property: a decoded record encodes to JSON that decodes to the same record.
#include "models/reading_progress.h"
#include "record_fuzz.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::expectOnlyDataErrors([&] {
        const Json json = parseJson(fuzz::inputText(data, size));
        const ReadingProgress p = ReadingProgress::fromJson(json);
        const Json encoded = p.toJson();
        const ReadingProgress again = ReadingProgress::fromJson(parseJson(dumpJson(encoded)));
        if (again.toJson() != encoded)
            fuzz::fail("ReadingProgress does not survive encode and decode",
                       dumpJson(encoded) + QStringLiteral("\n") + dumpJson(again.toJson()));
    });
    return 0;
}
