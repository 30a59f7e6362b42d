// The commands that native-path directories answer through IOCTL, and the
// volume-level readers two of them hand out: the change journal of a volume
// (UsnJournal, its records in order through UsnJournalReader) and the name
// and parent of a file given its file reference number
// (FileRecordInfoReader).
//
// Each record begins with its command code (make_ioctl_command of the four
// letters). A command stores its outcome in the directory (the empty error on
// success), as every directory operation does. Names are entry names of the
// directory (or paths joined to it).
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files/file_object.h"
#include "files/nt_backup.h"  // the BKUP and RSTR records
#include "files/win32_dir.h"
#include "foundation/error.h"

// ---- volume readers ----

// One change of the journal, in the system's record layout (version 2.0);
// valid until the reader's next Read.
using usn_record = USN_RECORD;

// The name of a journal or file record (UTF-16 in the record).
std::wstring usn_record_name(const usn_record* record);

// Reads the journal forwards from where it was made. A reader borrows its
// journal's volume handle: it must not outlive the journal.
class UsnJournalReader {
public:
    virtual ~UsnJournalReader() = default;
    // The next record, or null when no more records are there now (a later
    // call may find new ones). Throws Common::Error: 0x40001 when the journal
    // cannot be read ("DeviceIoControl(FSCTL_READ_USN_JOURNAL)", the Windows
    // error as cause), 0x4002a when the answer does not continue where the
    // last one ended (records lost in between).
    virtual const usn_record* Read() = 0;
};

// The change journal of one volume; keeps the volume open while it lives.
class UsnJournal {
public:
    virtual ~UsnJournal() = default;
    // The journal's facts as read when it was opened.
    virtual const USN_JOURNAL_DATA* GetJournalData() = 0;
    // A reader from `start` (0: the first record the journal still has).
    // 0x4002b when `start` lies before that record; `reader` is replaced only
    // on success.
    virtual Common::Error CreateReader(int64_t start, std::unique_ptr<UsnJournalReader>& reader) = 0;
};

struct FileRecordInfo {
    uint64_t parent = 0;  // the parent folder's file reference number
    std::wstring name;
};

// Names and parents of the files of one volume.
class FileRecordInfoReader {
public:
    // 0x40001 when the volume cannot be read ("DeviceIoControl(FSCTL_ENUM_USN_DATA)"),
    // 0x4002a when no file has that number.
    virtual Common::Error GetFileRecordInfo(uint64_t file_reference_number, FileRecordInfo& info) = 0;
    virtual ~FileRecordInfoReader() = default;
};

// The journal and the file-record reader of the volume whose root is
// `volume_root` ("C:\", "\\?\C:\"). Throw Common::Error: 0x40007 when the
// volume cannot be opened ("GetVolumeNameForVolumeMountPointW", "CreateFileW"),
// 0x40001 when it has no journal ("DeviceIoControl(FSCTL_QUERY_USN_JOURNAL)").
std::unique_ptr<UsnJournal> open_usn_journal(const std::wstring& volume_root);
std::unique_ptr<FileRecordInfoReader> open_file_record_reader(const std::wstring& volume_root);

// ---- security descriptors of an entry ----

// The four parts of an entry's security (DACL, group, owner, SACL, in this
// order), each as a self-relative descriptor read with GetFileSecurityW.
// Flat form: for each part in order a 32-bit little-endian byte count and
// that many bytes.
class security_descriptor_set {
public:
    struct entry {
        uint32_t information = 0;  // DACL_, GROUP_, OWNER_ or SACL_SECURITY_INFORMATION
        std::vector<uint8_t> descriptor;  // empty: not present
    };

    security_descriptor_set();

    const std::vector<entry>& entries() const noexcept { return entries_; }

    // Reads the four parts of `path`; a part that cannot be read (the SACL
    // without SeSecurityPrivilege, for one) stays empty.
    void ReadAll(const wchar_t* path);
    // Sets every part that is present; all are tried. The Windows error of
    // the first that failed, 0 when none did.
    DWORD Apply(const wchar_t* path) const;
    std::vector<uint8_t> Flatten() const;
    // Reads the flat form of `size` bytes; false (and the set left empty)
    // when the counts do not match the bytes there are.
    bool Unflatten(const uint8_t* block, size_t size);

private:
    std::vector<entry> entries_;
};

// ---- command records ----

// USNJ: the change journal of the directory's volume.
struct winnt_dir_usnj_request : file_ioctl_request {
    std::unique_ptr<UsnJournal> journal;  // replaced on success
};
// FREI: the file-record reader of the directory's volume.
struct winnt_dir_frei_request : file_ioctl_request {
    std::unique_ptr<FileRecordInfoReader> reader;  // replaced on success
};
// STME: sets the times of an entry; milliseconds since 1970-01-01 UTC, 0
// leaves that time as it is.
struct winnt_dir_stme_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    int64_t modification_time = 0;
    int64_t creation_time = 0;
    int64_t access_time = 0;
};
// SSFN: gives an entry an 8.3 name (needs SeRestorePrivilege enabled).
struct winnt_dir_ssfn_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    const wchar_t* short_name = nullptr;
};
// SRSQ: sets an entry's security from the flat form of a
// security_descriptor_set (as GRSQ gives it) of `size` bytes.
struct winnt_dir_srsq_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    const uint8_t* list = nullptr;
    uint32_t size = 0;
};
// PDRN: renames an entry at the next restart; a null new name deletes it then.
struct winnt_dir_pdrn_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    const wchar_t* new_name = nullptr;
};
// CRPT: encrypts or decrypts an entry.
struct winnt_dir_crpt_request : file_ioctl_request {
    const wchar_t* name = nullptr;
    bool encrypt = false;
};
// CMPR: compresses the directory itself, or not.
struct winnt_dir_cmpr_request : file_ioctl_request {
    bool compress = false;
};
// GFST: the name of the file system of the directory's volume.
struct winnt_dir_gfst_request : file_ioctl_request {
    wchar_t file_system[64] = {};
};
// GWST: the directory's substituted-user token (empty without one).
struct winnt_dir_gwst_request : file_ioctl_request {
    subst_token_ptr token;
};
// GRSQ (on an iterator of a native-path directory): the security of the
// current entry in flat form.
struct winnt_iter_grsq_request : file_ioctl_request {
    std::unique_ptr<uint8_t[]> list;
    uint32_t size = 0;
};

inline constexpr uint32_t kWinntDirIoctlUsnJournal = make_ioctl_command("USNJ");
inline constexpr uint32_t kWinntDirIoctlFileRecords = make_ioctl_command("FREI");
inline constexpr uint32_t kWinntDirIoctlSetTimes = make_ioctl_command("STME");
inline constexpr uint32_t kWinntDirIoctlSetShortName = make_ioctl_command("SSFN");
inline constexpr uint32_t kWinntDirIoctlSetSecurity = make_ioctl_command("SRSQ");
inline constexpr uint32_t kWinntDirIoctlRenameAtRestart = make_ioctl_command("PDRN");
inline constexpr uint32_t kWinntDirIoctlEncrypt = make_ioctl_command("CRPT");
inline constexpr uint32_t kWinntDirIoctlCompress = make_ioctl_command("CMPR");
inline constexpr uint32_t kWinntDirIoctlFileSystem = make_ioctl_command("GFST");
inline constexpr uint32_t kWinntDirIoctlToken = make_ioctl_command("GWST");
inline constexpr uint32_t kWinntIterIoctlGetSecurity = make_ioctl_command("GRSQ");
