// Configuration of the logging channels from XML files ending in ".config".
//
// A configuration request names a mode, a folder and a file (the manager
// keeps at most one pending, see LoggingManager::SetConfigRequest). Each
// file's elements become calls on the manager's public operations (SetLevel,
// RedirectChannel, LinkChannel, TuneChannel, SetDefaultChannel, SetProperty,
// GetDWordProperty), in document order, file after file; the reader writes
// nothing itself. Its messages go to "logging-trace" at level 2.
//
// The vocabulary, under <config><logging> (or <PROGRAM><logging> where the
// root is named exactly as the program's base name):
//   <setlevel id= level=/> <redirect id= to=/> <link id= to=/> <default id=/>
//   <channel id= type= ...common and own attributes...>
//       <property name= type="string|dword">value</property>
//   </channel>
// Channel types: null, debugger, console, file, sharedfile, logscope,
// filefolder. Gate and custom channels cannot be made from a file (a custom
// channel needs a tracer interface in memory, a gate its server by other
// means) and are reported and skipped.
//
// A file may also come in the binary XML form (it starts with "BXML"); its
// decoder belongs to the XML module above this one, so the program installs
// it at start (SetBinaryConfigDecoder). Without one such a file is reported
// as not well-formed.
//
// Nothing here throws or stops the program: a file that cannot be read or is
// not well-formed is reported with its cause and skipped whole; bad values
// are reported and replaced by their defaults. Files that are links are not
// followed.
//
// Threads: runs on the calling thread; the manager's operations take its lock
// themselves (the lock is re-entrant for its writer, so a load under the
// manager's exclusive lock works).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Logging {

class LoggingManager;

// Modes of a configuration request.
enum : int32_t {
    kConfigModeNone = 0,
    kConfigModeProgramFile = 1,  // only the file named after the program
    kConfigModeFolder = 2,       // every "*.config" file of the folder
    kConfigModeNamedFile = 3,    // one named file
};

// A configuration file larger than this is refused unread.
inline constexpr uint64_t kMaxConfigFileSize = 1024 * 1024;

enum class ConfigFileStatus {
    Applied,        // read; its elements went to the manager
    Skipped,        // mode 1: not the program's file
    IsLink,         // a link: not followed
    OpenFailed,     // errorCode: the file error (0x40007)
    TooLarge,       // more than kMaxConfigFileSize bytes
    ReadFailed,     // errorCode: the stream's error
    NotWellFormed,  // line, column and reason tell where and why
};

struct ConfigFileResult {
    std::string path;
    ConfigFileStatus status = ConfigFileStatus::Applied;
    uint32_t errorCode = 0;
    int line = 0;
    int column = 0;
    std::string reason;
};

// The document a decoder reads, as events in document order: one root
// element, each element's attributes right after it is opened, texts where
// they stand. Names and texts are UTF-8.
class ConfigXmlSink {
public:
    virtual ~ConfigXmlSink() = default;
    virtual void OpenTag(const std::string& name) = 0;
    virtual void AddAttribute(const std::string& name, const std::string& value) = 0;
    virtual void AddText(const std::string& text) = 0;
    virtual void CloseTag() = 0;
};

// Reads a whole file of the binary XML form (`bytes` from the signature on)
// into the sink; false with `reason` when the input is malformed. Called on
// the thread that reads the configuration, under the manager's lock.
using BinaryConfigDecoder = std::function<bool(const std::string& bytes, ConfigXmlSink& sink, std::string& reason)>;

// Installs the decoder of the binary form (an empty one removes it). The
// program sets it at start, before any configuration request runs.
void SetBinaryConfigDecoder(BinaryConfigDecoder decoder);

// Carries out one request: mode 3 reads folder\file; any other mode lists
// the folder's "*.config" files (in name order, ignoring case) and reads
// each. An empty folder is the folder of the running program. One result per
// file found.
std::vector<ConfigFileResult> LoadConfigFiles(LoggingManager& manager, const std::string& folder,
                                              const std::string& file, int32_t mode);

// Reads and applies one file.
ConfigFileResult ProcessConfigFile(LoggingManager& manager, const std::string& path, int32_t mode);

// The text of a status for reports ("applied", "not well-formed", ...).
const char* GetConfigFileStatusName(ConfigFileStatus status);

}  // namespace Logging
