// Fuzzes the text reader: any input loads or fails cleanly, the result does
// not depend on how the input is cut into reads, and a loaded tree survives
// the writers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    xml_document whole;
    Fuzz::BytesInput input(data, size, size + 1);
    int line = 0;
    int column = 0;
    const bool ok = whole.Load(&input, line, column);
    Fuzz::Check(ok == (whole.Root != nullptr));
    Fuzz::Check(ok == whole.GetLoadError().IsEmpty());

    xml_document cut;
    Fuzz::BytesInput fragments(data, size, size % 7 + 1);
    int line2 = 0;
    int column2 = 0;
    Fuzz::Check(cut.Load(&fragments, line2, column2) == ok);
    Fuzz::Check(line2 == line && column2 == column);
    Fuzz::Check(cut.GetLoadError().GetCode() == whole.GetLoadError().GetCode());
    Fuzz::Check(Fuzz::Picture(cut) == Fuzz::Picture(whole));

    const bool binary = size >= 4 && std::memcmp(data, "BXML", 4) == 0;
    if (ok)
        Fuzz::CheckLoadedTree(whole, !binary);
    return 0;
}
