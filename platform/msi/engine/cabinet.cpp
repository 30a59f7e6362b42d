// Cabinet extraction through libgcab into a private temporary folder.
#include "msi/engine/cabinet.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include <gio/gio.h>
#include <libgcab.h>

#include "win32/text.h"

namespace fs = std::filesystem;

namespace {

// Carries data between ExtractCabinet and PickFile through the callback's untyped pointer. The
// wanted set is only borrowed, so it must outlive the extraction.
struct Selection {
    const std::set<std::wstring>* wanted;
    std::map<std::string, std::wstring> names;  // extract name -> cabinet name
};

// libgcab asks this about each file: TRUE extracts it, FALSE skips it.
gboolean PickFile(GCabFile* file, gpointer data)
{
    auto* selection = static_cast<Selection*>(data);
    const std::wstring name = winsim::Utf8ToWide(gcab_file_get_name(file));
    if (!selection->wanted->empty() && selection->wanted->count(name) == 0)
        return FALSE;
    // Numbered names keep the files apart whatever their cabinet names hold.
    const std::string extractName = "f" + std::to_string(selection->names.size());
    gcab_file_set_extract_name(file, extractName.c_str());
    // The number is the count of files picked so far, so skipped files use none: picking a and c
    // out of a, b, c gives f0 and f1.
    selection->names[extractName] = name;
    return TRUE;
}

}  // namespace

// The error_code overload keeps a failed removal from throwing out of the destructor.
winsim::msi::engine::ExtractedFiles::~ExtractedFiles()
{
    std::error_code error;
    fs::remove_all(folder_, error);
}

std::unique_ptr<winsim::msi::engine::ExtractedFiles> winsim::msi::engine::ExtractCabinet(
    const std::string& cabinetPath, const std::set<std::wstring>& wanted)
{
    std::string folder = (fs::temp_directory_path() / "winsim-cab-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in place, so folder holds the final path
    // afterwards.
    if (::mkdtemp(folder.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for the cabinet");
    // From here the object owns the folder, so each later throw also removes it.
    auto extracted = std::make_unique<ExtractedFiles>(folder);

    GError* error = nullptr;
    GFile* source = g_file_new_for_path(cabinetPath.c_str());
    GFileInputStream* input = g_file_read(source, nullptr, &error);
    GCabCabinet* cab = gcab_cabinet_new();
    Selection selection{&wanted, {}};
    GFile* target = g_file_new_for_path(folder.c_str());
    // The chain stops at the first failure, so at most one step fills error.
    const bool ok = input != nullptr && gcab_cabinet_load(cab, G_INPUT_STREAM(input), nullptr, &error) &&
                    gcab_cabinet_extract_simple(cab, target, PickFile, &selection, nullptr, &error);
    std::string message = error != nullptr ? error->message : "";
    if (error != nullptr)
        g_error_free(error);
    g_object_unref(target);
    g_object_unref(cab);
    if (input != nullptr)
        g_object_unref(input);
    g_object_unref(source);
    // Thrown only after the GLib objects are released, since nothing else would free them.
    if (!ok)
        throw std::runtime_error("damaged cabinet: " + message);

    for (const auto& [extractName, name] : selection.names) {
        const std::string path = folder + "/" + extractName;
        if (!fs::is_regular_file(path))
            throw std::runtime_error("the cabinet did not give " + winsim::WideToUtf8(name));
        extracted->files[name] = path;
    }
    return extracted;
}
