// A stand-in for the agent-registration tool in the registration tests. It
// works in its current folder (the operation starts it in its own folder):
// each run appends its arguments (argv[1] on, as the C run-time split them)
// to "argv.txt" (a line with their count, then one line each), and plays
// line n of "script.txt" for its n-th run (the last line again when there
// are fewer lines): "<exit code> <output>", the exit code read as a signed
// decimal number, "\n" in the output standing for a line feed. The output
// goes to standard output unchanged.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string Unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    int run = 1;
    {
        std::ifstream count("count.txt");
        if (count >> run)
            ++run;
    }
    std::ofstream("count.txt", std::ios::trunc) << run << "\n";
    {
        std::ofstream record("argv.txt", std::ios::app | std::ios::binary);
        record << (argc - 1) << "\n";
        for (int i = 1; i < argc; ++i)
            record << argv[i] << "\n";
    }
    std::vector<std::string> lines;
    std::ifstream script("script.txt", std::ios::binary);
    for (std::string line; std::getline(script, line);)
        if (!line.empty())
            lines.push_back(line);
    if (lines.empty())
        ::ExitProcess(0);
    const std::string& line = lines[static_cast<size_t>(run) - 1 < lines.size() ? run - 1 : lines.size() - 1];
    const size_t blank = line.find(' ');
    const long long code = std::stoll(line.substr(0, blank));
    const std::string output = blank == std::string::npos ? std::string() : Unescape(line.substr(blank + 1));
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    ::ExitProcess(static_cast<UINT>(static_cast<uint32_t>(code)));
}
