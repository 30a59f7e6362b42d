// Cabinet extraction through libgcab into a private temporary folder.
#include "msi/engine/cabinet.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include <gio/gio.h>
#include <libgcab.h>

#include "msi/engine/journal.h"
#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

struct Selection {
    const std::set<std::wstring>* wanted;
    std::map<std::string, std::wstring> names;  // extract name -> cabinet name
};

gboolean PickFile(GCabFile* file, gpointer data)
{
    auto* selection = static_cast<Selection*>(data);
    const std::wstring name = winsim::Utf8ToWide(gcab_file_get_name(file));
    if (!selection->wanted->empty() && selection->wanted->count(name) == 0)
        return FALSE;
    // Numbered names keep the files apart whatever their cabinet names hold.
    const std::string extractName = "f" + std::to_string(selection->names.size());
    gcab_file_set_extract_name(file, extractName.c_str());
    selection->names[extractName] = name;
    return TRUE;
}

}  // namespace

std::map<std::wstring, std::string> winsim::msi::engine::ExtractCabinet(const std::string& cabinet,
                                                                        const std::set<std::wstring>& wanted)
{
    std::string folder = (fs::temp_directory_path() / "winsim-cab-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for the cabinet");
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code error;
            fs::remove_all(path, error);
        }
    } cleanup{folder};

    GInputStream* input = g_memory_input_stream_new_from_data(cabinet.data(), static_cast<gssize>(cabinet.size()),
                                                              nullptr);
    GCabCabinet* cab = gcab_cabinet_new();
    GError* error = nullptr;
    Selection selection{&wanted, {}};
    GFile* target = g_file_new_for_path(folder.c_str());
    const bool ok = gcab_cabinet_load(cab, input, nullptr, &error) &&
                    gcab_cabinet_extract_simple(cab, target, PickFile, &selection, nullptr, &error);
    std::string message = error != nullptr ? error->message : "";
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(target);
    g_object_unref(cab);
    g_object_unref(input);
    if (!ok)
        throw std::runtime_error("damaged cabinet: " + message);

    std::map<std::wstring, std::string> files;
    for (const auto& [extractName, name] : selection.names) {
        auto bytes = ReadFileBytes(folder + "/" + extractName);
        if (!bytes)
            throw std::runtime_error("the cabinet did not give " + winsim::WideToUtf8(name));
        files[name] = std::move(*bytes);
    }
    return files;
}
