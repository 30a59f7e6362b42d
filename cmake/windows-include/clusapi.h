// The failover-cluster API for the Windows build: Debian 12's mingw-w64
// clusapi.h defines several of its enumerations twice, which a C++ compiler
// refuses, so the Windows build finds this one first. It declares, from the
// documentation, what the modules call. clusapi.dll is not on every Windows:
// the modules find these with GetProcAddress and take only their types from
// here; nothing links the clusapi import library, so a direct call fails to
// link.
#pragma once

#include <windows.h>

// Each handle points to its own struct that is declared but not defined, so the compiler refuses
// an HGROUP where an HNODE is wanted, and no module can look inside one.
typedef struct _HCLUSTER* HCLUSTER;
typedef struct _HGROUP* HGROUP;
typedef struct _HNODE* HNODE;
typedef struct _HRESOURCE* HRESOURCE;
typedef struct _HNETINTERFACE* HNETINTERFACE;
typedef struct _HCLUSENUM* HCLUSENUM;
typedef struct _HGROUPENUM* HGROUPENUM;
typedef struct _HNODEENUM* HNODEENUM;
typedef struct _HRESENUM* HRESENUM;
// The struct stays incomplete, so a module cannot create one from this header; callers of
// GetClusterInformation pass null when they want only the name.
typedef struct CLUSTERVERSIONINFO* LPCLUSTERVERSIONINFO;

// These bits have meaning only for the matching open call: 0x00000001 asks ClusterOpenEnum for
// nodes, ClusterGroupOpenEnum for contained resources and ClusterNodeOpenEnum for network
// interfaces.
#define CLUSTER_ENUM_NODE 0x00000001
#define CLUSTER_ENUM_GROUP 0x00000008
#define CLUSTER_GROUP_ENUM_CONTAINS 0x00000001
#define CLUSTER_RESOURCE_ENUM_NODES 0x00000004
#define CLUSTER_NODE_ENUM_NETINTERFACES 0x00000001

// The top byte names the kind of object a code is for: 0x01 goes to ClusterResourceControl, 0x06
// to ClusterNetInterfaceControl.
#define CLUSCTL_RESOURCE_GET_RESOURCE_TYPE 0x0100002D
#define CLUSCTL_RESOURCE_GET_NETWORK_NAME 0x01000169
#define CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES 0x06000055

// Unknown is also what GetClusterGroupState returns on failure, with the reason in GetLastError.
// Online is 0, so a zeroed variable reads as online; start from Unknown instead.
typedef enum CLUSTER_GROUP_STATE {
    ClusterGroupStateUnknown = -1,
    ClusterGroupOnline = 0,
    ClusterGroupOffline = 1,
    ClusterGroupFailed = 2,
    ClusterGroupPartialOnline = 3,
    ClusterGroupPending = 4,
} CLUSTER_GROUP_STATE;

// As with groups, -1 reports a failed GetClusterNodeState and 0 means up.
typedef enum CLUSTER_NODE_STATE {
    ClusterNodeStateUnknown = -1,
    ClusterNodeUp = 0,
    ClusterNodeDown = 1,
    ClusterNodePaused = 2,
    ClusterNodeJoining = 3,
} CLUSTER_NODE_STATE;

extern "C" {
// A null name opens the cluster the local machine belongs to; failure gives a null handle.
HCLUSTER WINAPI OpenCluster(LPCWSTR lpszClusterName);
BOOL WINAPI CloseCluster(HCLUSTER hCluster);
// The length counts characters: on entry the buffer with its terminator, on return the name
// without it. A retry after ERROR_MORE_DATA therefore needs one more than the returned length.
DWORD WINAPI GetClusterInformation(HCLUSTER hCluster, LPWSTR lpszClusterName, LPDWORD lpcchClusterName,
                                   LPCLUSTERVERSIONINFO lpClusterInfo);
HCLUSENUM WINAPI ClusterOpenEnum(HCLUSTER hCluster, DWORD dwType);
DWORD WINAPI ClusterGetEnumCount(HCLUSENUM hEnum);
DWORD WINAPI ClusterEnum(HCLUSENUM hEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszName, LPDWORD lpcchName);
// Success is 0 here, as in the other enumeration closers, whereas CloseCluster and the other
// object closers return nonzero for success.
DWORD WINAPI ClusterCloseEnum(HCLUSENUM hEnum);
HGROUP WINAPI OpenClusterGroup(HCLUSTER hCluster, LPCWSTR lpszGroupName);
BOOL WINAPI CloseClusterGroup(HGROUP hGroup);
CLUSTER_GROUP_STATE WINAPI GetClusterGroupState(HGROUP hGroup, LPWSTR lpszNodeName, LPDWORD lpcchNodeName);
HGROUPENUM WINAPI ClusterGroupOpenEnum(HGROUP hGroup, DWORD dwType);
DWORD WINAPI ClusterGroupGetEnumCount(HGROUPENUM hGroupEnum);
DWORD WINAPI ClusterGroupEnum(HGROUPENUM hGroupEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszResourceName,
                              LPDWORD lpcchName);
DWORD WINAPI ClusterGroupCloseEnum(HGROUPENUM hGroupEnum);
HRESOURCE WINAPI OpenClusterResource(HCLUSTER hCluster, LPCWSTR lpszResourceName);
BOOL WINAPI CloseClusterResource(HRESOURCE hResource);
// Sizes here are in bytes, not characters, so a wide-text buffer of 64 characters is passed as
// 128.
DWORD WINAPI ClusterResourceControl(HRESOURCE hResource, HNODE hHostNode, DWORD dwControlCode, LPVOID lpInBuffer,
                                    DWORD cbInBufferSize, LPVOID lpOutBuffer, DWORD cbOutBufferSize,
                                    LPDWORD lpBytesReturned);
HRESENUM WINAPI ClusterResourceOpenEnum(HRESOURCE hResource, DWORD dwType);
DWORD WINAPI ClusterResourceGetEnumCount(HRESENUM hResEnum);
DWORD WINAPI ClusterResourceEnum(HRESENUM hResEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszName,
                                 LPDWORD lpcchName);
DWORD WINAPI ClusterResourceCloseEnum(HRESENUM hResEnum);
HNODE WINAPI OpenClusterNode(HCLUSTER hCluster, LPCWSTR lpszNodeName);
BOOL WINAPI CloseClusterNode(HNODE hNode);
CLUSTER_NODE_STATE WINAPI GetClusterNodeState(HNODE hNode);
DWORD WINAPI GetClusterNodeId(HNODE hNode, LPWSTR lpszNodeId, LPDWORD lpcchName);
HNODEENUM WINAPI ClusterNodeOpenEnum(HNODE hNode, DWORD dwType);
DWORD WINAPI ClusterNodeGetEnumCount(HNODEENUM hNodeEnum);
DWORD WINAPI ClusterNodeEnum(HNODEENUM hNodeEnum, DWORD dwIndex, LPDWORD lpdwType, LPWSTR lpszName,
                             LPDWORD lpcchName);
DWORD WINAPI ClusterNodeCloseEnum(HNODEENUM hNodeEnum);
HNETINTERFACE WINAPI OpenClusterNetInterface(HCLUSTER hCluster, LPCWSTR lpszInterfaceName);
BOOL WINAPI CloseClusterNetInterface(HNETINTERFACE hNetInterface);
DWORD WINAPI ClusterNetInterfaceControl(HNETINTERFACE hNetInterface, HNODE hHostNode, DWORD dwControlCode,
                                        LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                                        DWORD nOutBufferSize, LPDWORD lpBytesReturned);
}
