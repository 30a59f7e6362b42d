// The directory object picker: the system's dialog in which the user picks
// users, groups or computers of this computer and its domain. Its result is
// a data object holding one selection list in the clipboard format named
// CFSTR_DSOP_DS_SELECTION_LIST.
#pragma once

#include <windows.h>

#include "winsim/data_object.h"

#define CFSTR_DSOP_DS_SELECTION_LIST L"CFSTR_DSOP_DS_SELECTION_LIST"

// Scope types.
#define DSOP_SCOPE_TYPE_TARGET_COMPUTER 0x00000001
#define DSOP_SCOPE_TYPE_UPLEVEL_JOINED_DOMAIN 0x00000002
#define DSOP_SCOPE_TYPE_DOWNLEVEL_JOINED_DOMAIN 0x00000004
// Scope flags.
#define DSOP_SCOPE_FLAG_STARTING_SCOPE 0x00000001
// Filters: users in directory scopes, users in the computer's scope.
#define DSOP_FILTER_USERS 0x00000002
#define DSOP_DOWNLEVEL_FILTER_USERS 0x80000001
// Options of the whole picker.
#define DSOP_FLAG_MULTISELECT 0x00000001

typedef struct _DSOP_UPLEVEL_FILTER_FLAGS {
    ULONG flBothModes;
    ULONG flMixedModeOnly;
    ULONG flNativeModeOnly;
} DSOP_UPLEVEL_FILTER_FLAGS;

typedef struct _DSOP_FILTER_FLAGS {
    DSOP_UPLEVEL_FILTER_FLAGS Uplevel;
    ULONG flDownlevel;
} DSOP_FILTER_FLAGS;

typedef struct _DSOP_SCOPE_INIT_INFO {
    ULONG cbSize;
    ULONG flType;
    ULONG flScope;
    DSOP_FILTER_FLAGS FilterFlags;
    PCWSTR pwzDcName;
    PCWSTR pwzADsPath;
    HRESULT hr;
} DSOP_SCOPE_INIT_INFO, *PDSOP_SCOPE_INIT_INFO;

typedef struct _DSOP_INIT_INFO {
    ULONG cbSize;
    PCWSTR pwzTargetComputer;
    ULONG cDsScopeInfos;
    PDSOP_SCOPE_INIT_INFO aDsScopeInfos;
    ULONG flOptions;
    ULONG cAttributesToFetch;
    PCWSTR* apwzAttributeNames;
} DSOP_INIT_INFO, *PDSOP_INIT_INFO;

typedef struct _DS_SELECTION {
    PWSTR pwzName;     // the name shown
    PWSTR pwzADsPath;  // "WinNT://DOMAIN/name" or "WinNT://WORKGROUP/COMPUTER/name"
    PWSTR pwzClass;    // "user"
    PWSTR pwzUPN;      // empty when the object has none
    VARIANT* pvarFetchedAttributes;
    ULONG flScopeType;
} DS_SELECTION, *PDS_SELECTION;

typedef struct _DS_SELECTION_LIST {
    ULONG cItems;
    ULONG cFetchedAttributes;
    DS_SELECTION aDsSelection[ANYSIZE_ARRAY];
} DS_SELECTION_LIST, *PDS_SELECTION_LIST;

struct IDsObjectPicker : IUnknown {
    // The scopes and filters; E_INVALIDARG for a record of the wrong size or
    // without scopes.
    virtual HRESULT STDMETHODCALLTYPE Initialize(PDSOP_INIT_INFO initInfo) = 0;
    // S_OK with the selection, S_FALSE when the user cancelled (no data
    // object); E_UNEXPECTED before Initialize.
    virtual HRESULT STDMETHODCALLTYPE InvokeDialog(HWND parent, IDataObject** selections) = 0;
};

// {17D6CCD8-3B7B-11D2-B9E0-00C04FD8DBF7}
inline constexpr CLSID CLSID_DsObjectPicker = {0x17d6ccd8, 0x3b7b, 0x11d2,
                                                {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};
// {0C87E64E-3B7A-11D2-B9E0-00C04FD8DBF7}
inline constexpr IID IID_IDsObjectPicker = {0x0c87e64e, 0x3b7a, 0x11d2,
                                             {0xb9, 0xe0, 0x00, 0xc0, 0x4f, 0xd8, 0xdb, 0xf7}};
