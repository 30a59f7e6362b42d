// The shell namespace: special folders, item-ID lists, the desktop folder and
// its subfolders, item enumerators, shortcuts (shell links) and the shell
// allocator. Reached through <shlobj.h>, <shlwapi.h> and <objbase.h>.
//
// Item-ID lists are byte strings: items each beginning with their 16-bit
// little-endian byte count (the two count bytes included), ended by a 16-bit
// zero. The bytes after each count are the shell's own; callers copy and
// compare lists but do not read inside items. Lists that the shell hands out
// come from the shell allocator (SHGetMalloc, CoTaskMemAlloc) and are freed
// by the caller with it.
//
// The namespace: the desktop holds Computer, Documents, Network and the
// entries of the user's desktop directory; Computer holds the drive roots;
// Network holds the servers of the simulated machine and those their shares.
// User folders live under C:\Users\<user> of the caller (the impersonated user
// when the thread impersonates, else the process's user).
#pragma once

#include "winsim/types.h"
#include "winsim/errors.h"
#include "winsim/file_names.h"
#include "winsim/wmi.h"

typedef LONG_PTR LPARAM;

// An ordinal in place of a name (GetProcAddress, resource names).
#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#endif

// --- item-ID lists ---

#pragma pack(push, 1)
typedef struct _SHITEMID {
    USHORT cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST;
#pragma pack(pop)

typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef ITEMIDLIST* PIDLIST_RELATIVE;
typedef const ITEMIDLIST* PCUIDLIST_RELATIVE;
typedef ITEMIDLIST* PITEMID_CHILD;
typedef const ITEMIDLIST* PCUITEMID_CHILD;
typedef const ITEMIDLIST* const* PCUITEMID_CHILD_ARRAY;

// --- display names ---

#define STRRET_WSTR 0x0000
#define STRRET_OFFSET 0x0001
#define STRRET_CSTR 0x0002

typedef struct _STRRET {
    UINT uType;
    union {
        LPWSTR pOleStr;  // from the shell allocator, freed by the receiver
        UINT uOffset;    // of ANSI text inside the item
        char cStr[MAX_PATH];
    };
} STRRET;

typedef DWORD SHGDNF;
#define SHGDN_NORMAL 0x0000
#define SHGDN_INFOLDER 0x0001
#define SHGDN_FORPARSING 0x8000

// --- attributes and enumeration ---

typedef ULONG SFGAOF;
#define SFGAO_LINK 0x00010000L
#define SFGAO_HIDDEN 0x00080000L
#define SFGAO_VALIDATE 0x01000000L
#define SFGAO_BROWSABLE 0x08000000L
#define SFGAO_FILESYSANCESTOR 0x10000000L
#define SFGAO_FOLDER 0x20000000L
#define SFGAO_FILESYSTEM 0x40000000L
#define SFGAO_HASSUBFOLDER 0x80000000L

typedef DWORD SHCONTF;
#define SHCONTF_FOLDERS 0x0020
#define SHCONTF_NONFOLDERS 0x0040
#define SHCONTF_INCLUDEHIDDEN 0x0080

// --- special folders ---

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_DRIVES 0x0011
#define CSIDL_NETWORK 0x0012
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_PROGRAM_FILES_COMMONX86 0x002c
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// --- interfaces ---

struct IBindCtx;

// The shell allocator.
struct IMalloc : IUnknown {
    virtual void* STDMETHODCALLTYPE Alloc(SIZE_T size) = 0;
    virtual void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T size) = 0;
    virtual void STDMETHODCALLTYPE Free(void* block) = 0;

protected:
    ~IMalloc() = default;
};

// Walks the items of a folder; each item handed out is a one-item list the
// caller frees with the shell allocator.
struct IEnumIDList : IUnknown {
    // S_OK when `count` items came, S_FALSE when fewer (none at the end).
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, PITEMID_CHILD* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;

protected:
    ~IEnumIDList() = default;
};

struct IShellFolder : IUnknown {
    // Parses a display name relative to this folder (a drive path, a UNC path
    // or a "::{GUID}" name on the desktop) into a new relative list. A name
    // that names nothing gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx* bindContext, LPWSTR displayName,
                                                       ULONG* eaten, PIDLIST_RELATIVE* list, ULONG* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(HWND owner, SHCONTF flags, IEnumIDList** enumerator) = 0;
    // IID_IShellFolder (or IID_IShellFolder2) of a subfolder.
    virtual HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bindContext, REFIID iid,
                                                   void** object) = 0;
    // The order in the low 16 bits of the result, taken as a signed value.
    virtual HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM parameter, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) = 0;
    // In: the attributes asked for; out: those of them that every item has.
    virtual HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items,
                                                      SFGAOF* attributes) = 0;
    // IID_IShellLinkW of one shortcut item.
    virtual HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID iid,
                                                    UINT* reserved, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) = 0;

protected:
    ~IShellFolder() = default;
};

typedef struct {
    GUID fmtid;
    DWORD pid;
} SHCOLUMNID;

struct IShellFolder2 : IShellFolder {
    virtual HRESULT STDMETHODCALLTYPE GetDetailsEx(PCUITEMID_CHILD item, const SHCOLUMNID* column,
                                                   VARIANT* value) = 0;

protected:
    ~IShellFolder2() = default;
};

#define SLGP_SHORTPATH 0x1
#define SLGP_UNCPRIORITY 0x2
#define SLGP_RAWPATH 0x4
#define SLR_NO_UI 0x1

// A shortcut: its target as a path and as an item-ID list.
struct IShellLinkW : IUnknown {
    // The target path; S_FALSE with an empty text when the link has none.
    virtual HRESULT STDMETHODCALLTYPE GetPath(LPWSTR path, int capacity, WIN32_FIND_DATAW* findData,
                                              DWORD flags) = 0;
    // The target's absolute list (caller frees); S_FALSE with null for none.
    virtual HRESULT STDMETHODCALLTYPE GetIDList(PIDLIST_ABSOLUTE* list) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIDList(PCIDLIST_ABSOLUTE list) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPath(LPCWSTR path) = 0;
    // Checks that the target still exists: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
    // when it is gone.
    virtual HRESULT STDMETHODCALLTYPE Resolve(HWND owner, DWORD flags) = 0;

protected:
    ~IShellLinkW() = default;
};

#define STGM_READ 0x00000000L

// Loads and saves an object (a shortcut) from and to a file.
struct IPersistFile : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR fileName, DWORD mode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR fileName, BOOL remember) = 0;

protected:
    ~IPersistFile() = default;
};

extern const IID IID_IMalloc;
extern const IID IID_IShellFolder;
extern const IID IID_IShellFolder2;
extern const IID IID_IEnumIDList;
extern const IID IID_IShellLinkW;
extern const IID IID_IPersistFile;
extern const CLSID CLSID_ShellLink;

// --- functions ---

void* WINAPI CoTaskMemAlloc(SIZE_T size);
void WINAPI CoTaskMemFree(void* block);

HRESULT WINAPI SHGetMalloc(IMalloc** allocator);
HRESULT WINAPI SHGetDesktopFolder(IShellFolder** folder);

// The path of a special folder (MAX_PATH characters, no trailing separator).
// `token` null: the caller's user; otherwise that token's user. A folder that
// does not exist gives E_FAIL unless CSIDL_FLAG_CREATE asks for it to be
// created (with the folders above it). An unknown CSIDL gives E_INVALIDARG.
HRESULT WINAPI SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);
// The file-system path of an absolute list (MAX_PATH characters); FALSE for
// a virtual folder. The desktop's path is the user's desktop directory.
BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// Whether two absolute lists name the same item (names compared without case).
BOOL WINAPI ILIsEqual(PCIDLIST_ABSOLUTE a, PCIDLIST_ABSOLUTE b);

// The folder that holds the user profiles ("C:\Users"), as the system
// records it. Sizes in characters with the terminator; too small gives
// ERROR_INSUFFICIENT_BUFFER and the size needed.
BOOL WINAPI GetProfilesDirectoryW(LPWSTR path, LPDWORD size);
