// One of the agent core's YAML files, loaded whole into memory, read and
// changed by key path, and written back whole.
//
// Key paths: elements separated by '/', each a map key from the document
// root; "name[index]" selects the key and then entry `index` of its list.
// Empty elements are ignored ("a//b" is "a/b").
//
// Every operation takes one process-wide lock; a sequence of operations is
// not atomic as a whole.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZirnelClient {

// Who may read a saved file.
enum class ConfigFileAccess {
    // The rights the folder gives (on Windows, inherited).
    Inherited,
    // SYSTEM and Administrators only, on the file and the folders made for it:
    // for files that hold secrets.
    AdministratorsOnly,
};

class ConfigParser {
public:
    // Opens the file of a configuration name (ConfigPathForName). A missing
    // or unreadable file gives an empty document; one that is not YAML throws
    // ConfigParserException "Failed to parse config at '<path>' with error: ...".
    explicit ConfigParser(const std::string& configName);
    // Opens a file by its path (same rules).
    static ConfigParser OpenPath(const std::wstring& path);
    ConfigParser(ConfigParser&&) noexcept;
    ConfigParser& operator=(ConfigParser&&) noexcept;
    ~ConfigParser();

    const std::wstring& Path() const;
    // True when the file was missing or unreadable.
    bool IsEmpty() const;

    // The value at the path, or the default when the path is not found. A
    // value of another kind (a map where text is expected, "maybe" for a
    // flag) throws ConfigParserException naming the path and the file.
    std::string GetString(const std::string& keyPath, const std::string& defaultValue) const;
    bool GetBool(const std::string& keyPath, bool defaultValue) const;
    // ConfigParserException "'<path>' parameter is not found" when missing.
    std::string GetRequiredString(const std::string& keyPath) const;
    // Nothing when the path is not found; a value of another kind throws.
    std::optional<std::string> FindString(const std::string& keyPath) const;

    // Store the value, making the maps and entries along the path.
    void SetString(const std::string& keyPath, const std::string& value);
    void SetBool(const std::string& keyPath, bool value);
    // Replaces whatever the path held by a list of exactly these texts.
    void SetStringList(const std::string& keyPath, const std::vector<std::string>& values);

    // Writes the document: the missing folders are made, the text goes to a
    // temporary file beside the target, which then replaces the target, so a
    // failure leaves the old file whole. Throws ConfigParserException naming
    // the step, the path and the Windows error.
    void Save(ConfigFileAccess access = ConfigFileAccess::Inherited) const;

private:
    struct Impl;
    explicit ConfigParser(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "a/b/c" -> {"a", "b", "c"}, empty elements kept (the resolver skips them).
std::vector<std::string> SplitConfigPath(std::string_view keyPath);

// "name[index]" -> name and index (0 when the index is not a number); an
// element without '[' gives the element less its last character and 0.
struct IndexedKey {
    std::string name;
    size_t index;
};
IndexedKey ParseIndexedKey(std::string_view element);

}  // namespace ZirnelClient
