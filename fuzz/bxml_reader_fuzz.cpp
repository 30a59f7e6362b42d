// Fuzzes the binary reader: the input follows the signature, so every input
// takes the binary path; it loads or fails cleanly, and a loaded tree
// survives the writers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string bytes = "BXML";
    bytes.append(reinterpret_cast<const char*>(data), size);

    xml_document whole;
    Fuzz::BytesInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), bytes.size() + 1);
    int line = 0;
    int column = 0;
    const bool ok = whole.Load(&input, line, column);
    Fuzz::Check(ok == (whole.Root != nullptr));
    Fuzz::Check(ok == whole.GetLoadError().IsEmpty());

    xml_document cut;
    Fuzz::BytesInput fragments(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), size % 5 + 1);
    Fuzz::Check(cut.Load(&fragments, line, column) == ok);
    Fuzz::Check(Fuzz::Picture(cut) == Fuzz::Picture(whole));

    if (ok)
        Fuzz::CheckLoadedTree(whole, false);
    return 0;
}
