/*
 * Stores the machine's display settings as key=value lines and reads them back. Writing replaces
 * the whole file through ReplaceMachineFile, while reading starts from a default MachineDisplay
 * and overrides the keys it finds. Both report trouble by throwing std::runtime_error.
 */
#include "winsim/display_control.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "winsim/machine.h"

namespace {

constexpr const char* kDisplayFile = "display.ini";

// Accepts whole numbers from 1 to 100000. stoi stops at the first character it cannot use, so
// comparing used with the length rejects "96dpi", where used is 2 and the size 5.
int ParseValue(const std::string& key, const std::string& text)
{
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value <= 0 || value > 100000)
        throw std::runtime_error("damaged display profile: " + key + "=" + text);
    return value;
}

}  // namespace

void winsim::WriteMachineDisplay(const MachineDisplay& display)
{
    std::ostringstream text;
    text << "logPixelsX=" << display.logPixelsX << "\n"
         << "logPixelsY=" << display.logPixelsY << "\n";
    // An unfixed size is left out: the screen then follows the display.
    if (display.width > 0)
        text << "width=" << display.width << "\n";
    // Leaving the key out also matters for reading, because ParseValue rejects width=0 or height=0
    // as damage.
    if (display.height > 0)
        text << "height=" << display.height << "\n";
    if (!ReplaceMachineFile(kDisplayFile, text.str()))
        throw std::runtime_error("cannot write the display profile");
}

winsim::MachineDisplay winsim::ReadMachineDisplay()
{
    MachineDisplay display;
    std::ifstream in(MachinePath(kDisplayFile), std::ios::binary);
    std::string line;
    // A file that cannot be opened yields no lines, so the defaults are returned without an error.
    // If a key is repeated, the last value wins.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            throw std::runtime_error("damaged display profile: " + line);
        const std::string key = line.substr(0, equals);
        const int value = ParseValue(key, line.substr(equals + 1));
        if (key == "logPixelsX")
            display.logPixelsX = value;
        else if (key == "logPixelsY")
            display.logPixelsY = value;
        else if (key == "width")
            display.width = value;
        else if (key == "height")
            display.height = value;
        else
            throw std::runtime_error("damaged display profile: unknown " + key);
    }
    return display;
}
