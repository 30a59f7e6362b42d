// Reading a generated document of about 5 MB shaped like the installer
// database (records of fields with attributes, short texts, references and
// some non-ASCII text) into a tree: our reader next to libxml2's tree reader,
// and our reader on the binary form of the same tree.

#include "bench_support.h"
#include "xml/xml_document.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Serves a byte string already in memory through the reader's input interface, so the timed loads
// do no disk access. It moves forward only, so each load needs a new instance.
class BytesInput : public i_file {
public:
    explicit BytesInput(const std::string& bytes) : bytes_(bytes) {}
    using i_file::Read;
    // Hands out at most what is left: with 10 bytes held and 8 already read, a request for 4
    // copies 2 and sets `got` to 2, and the next request gets 0, which marks the end.
    void Read(void* buffer, uint32_t size, uint32_t* got) override
    {
        const std::size_t n = std::min<std::size_t>(size, bytes_.size() - position_);
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *got = static_cast<uint32_t>(n);
    }

private:
    // Held by reference, not copied: the string must outlive this object, so never pass a
    // temporary.
    const std::string& bytes_;
    std::size_t position_ = 0;
};

class BytesOutput : public o_file {
public:
    using o_file::Write;
    void Write(const void* buffer, uint32_t size, uint32_t* written) override
    {
        bytes.append(static_cast<const char*>(buffer), size);
        *written = size;
    }
    std::string bytes;
};

// Built once, on the first call, and shared by all the benchmarks; each calls it before its timing
// loop, so the generation is not measured.
const std::string& Document()
{
    static const std::string document = [] {
        std::string doc = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<installer version=\"1\">\r\n"
                          "\t<db>\r\n";
        // The size is tested only between records, so the last record is whole and the text ends
        // slightly above 5 MiB (5,242,880 bytes).
        for (int i = 0; doc.size() < 5 * 1024 * 1024; ++i) {
            const std::string n = std::to_string(i);
            doc += "\t\t<record id=\"" + n + "\" table=\"Component\" arch=\"x64\">\r\n";
            doc += "\t\t\t<field name=\"Name\">Component " + n + " &amp; friends</field>\r\n";
            doc += "\t\t\t<field name=\"Path\">C:\\Program Files\\Vendor\\Agent\\bin\\module" + n + ".dll</field>\r\n";
            // The literal is split after \x9F because a hex escape takes every hex digit that
            // follows, and the "e" would become part of it.
            doc += "\t\t\t<field name=\"Description\" lang=\"de\">Gr\xC3\xB6\xC3\x9F" "e &lt; 10 MB, "
                   "Sicherung f\xC3\xBCr Datentr\xC3\xA4ger</field>\r\n";
            doc += "\t\t\t<field name=\"Flags\" empty=\"\"/>\r\n";
            doc += "\t\t</record>\r\n";
        }
        doc += "\t</db>\r\n</installer>\r\n";
        return doc;
    }();
    return document;
}

void OursText(benchmark::State& state)
{
    const std::string& doc = Document();
    for (auto _ : state) {
        // Input and tree are local to the pass, so freeing the tree is timed too, as xmlFreeDoc is
        // on the libxml2 side.
        BytesInput input(doc);
        xml_document document;
        int line = 0;
        int column = 0;
        if (!document.Load(&input, line, column))
            state.SkipWithError("the document did not load");
        benchmark::DoNotOptimize(document.Root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
// kFigure0 below repeats this name as a string; change both together.
BENCHMARK(OursText)->Name("XmlLoad/Ours/Text")->Unit(benchmark::kMillisecond);

void Libxml2(benchmark::State& state)
{
    const std::string& doc = Document();
    // Done ahead of the loop to keep the parser's one-time setup out of the first pass.
    xmlInitParser();
    for (auto _ : state) {
        xmlDocPtr document = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), nullptr, nullptr, XML_PARSE_NONET);
        if (document == nullptr)
            state.SkipWithError("libxml2 did not load the document");
        benchmark::DoNotOptimize(document);
        xmlFreeDoc(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(Libxml2)->Name("XmlLoad/Libxml2/Text")->Unit(benchmark::kMillisecond);

// The text is loaded and written out in binary form before the loop, so only reading the binary
// bytes back is timed.
void OursBinary(benchmark::State& state)
{
    BytesInput text(Document());
    xml_document source;
    int line = 0;
    int column = 0;
    source.Load(&text, line, column);
    BytesOutput binary;
    source.Write(&binary, xml_document::kBinary);
    for (auto _ : state) {
        BytesInput input(binary.bytes);
        xml_document document;
        if (!document.Load(&input, line, column))
            state.SkipWithError("the binary document did not load");
        benchmark::DoNotOptimize(document.Root.get());
    }
    // The rate counts binary bytes, not those of the text, so compare this benchmark with the text
    // ones by time per pass rather than by throughput.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * binary.bytes.size()));
}
BENCHMARK(OursBinary)->Name("XmlLoad/Ours/Binary")->Unit(benchmark::kMillisecond);

// The figures of `./run bench`: each side run in turns with the other.
const bool kFigure0 = BenchSupport::PairFigure({"xml.parse_text", "libxml2", "ms", true, BenchSupport::Figure::Goal::None, 0}, "XmlLoad/Ours/Text", "XmlLoad/Libxml2/Text");

}  // namespace
