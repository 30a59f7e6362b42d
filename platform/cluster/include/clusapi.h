// The failover-cluster API (clusapi): the cluster a node belongs to, its
// groups, resources, nodes and network interfaces, read from the cluster
// description of the machine profile (winsim/cluster_control.h).
//
// Opening fails as Windows does: a machine that is no cluster node has no
// cluster service (ERROR_SERVICE_DOES_NOT_EXIST), a named cluster that is not
// declared does not answer (RPC_S_SERVER_UNAVAILABLE), and a cluster whose
// description denies the caller gives ERROR_ACCESS_DENIED. Calls that return
// text follow the buffer protocol: a buffer too small gives ERROR_MORE_DATA
// with the needed count, a null buffer ERROR_SUCCESS with it.
//
// The cluster API exists on server editions only (Windows Server 2008 and
// later for these calls): modules find every function here at run time in
// clusapi.dll, so a direct call fails to link.
#pragma once

#include "winsim/types.h"

typedef struct _HCLUSTER* HCLUSTER;
typedef struct _HGROUP* HGROUP;
typedef struct _HNODE* HNODE;
typedef struct _HRESOURCE* HRESOURCE;
typedef struct _HNETINTERFACE* HNETINTERFACE;
typedef struct _HCLUSENUM* HCLUSENUM;
typedef struct _HGROUPENUM* HGROUPENUM;
typedef struct _HNODEENUM* HNODEENUM;
typedef struct _HRESENUM* HRESENUM;

#ifndef RPC_S_SERVER_UNAVAILABLE
#define RPC_S_SERVER_UNAVAILABLE 1722L
#endif
#ifndef ERROR_SERVICE_DOES_NOT_EXIST
#define ERROR_SERVICE_DOES_NOT_EXIST 1060L
#endif
#ifndef EPT_S_NOT_REGISTERED
#define EPT_S_NOT_REGISTERED 1753L
#endif
#define ERROR_GROUP_NOT_FOUND 5013L
#define ERROR_RESOURCE_NOT_FOUND 5007L
#define ERROR_CLUSTER_NODE_NOT_FOUND 5042L
#define ERROR_CLUSTER_NETINTERFACE_NOT_FOUND 5047L

// Enumeration kinds.
#define CLUSTER_ENUM_NODE 0x00000001
#define CLUSTER_ENUM_GROUP 0x00000008
#define CLUSTER_GROUP_ENUM_CONTAINS 0x00000001
#define CLUSTER_RESOURCE_ENUM_NODES 0x00000004
#define CLUSTER_NODE_ENUM_NETINTERFACES 0x00000001

// Control codes.
#define CLUSCTL_RESOURCE_GET_RESOURCE_TYPE 0x0100002D
#define CLUSCTL_RESOURCE_GET_NETWORK_NAME 0x01000169
#define CLUSCTL_NETINTERFACE_GET_RO_COMMON_PROPERTIES 0x06000055

// Property-list syntaxes (type in the high word, format in the low word).
#define CLUSPROP_SYNTAX_ENDMARK 0x00000000
#define CLUSPROP_SYNTAX_NAME 0x00040003
#define CLUSPROP_SYNTAX_LIST_VALUE_DWORD 0x00010002
#define CLUSPROP_SYNTAX_LIST_VALUE_SZ 0x00010003
#define CLUSPROP_SYNTAX_LIST_VALUE_MULTI_SZ 0x00010005

typedef enum CLUSTER_GROUP_STATE {
    ClusterGroupStateUnknown = -1,
    ClusterGroupOnline = 0,
    ClusterGroupOffline = 1,
    ClusterGroupFailed = 2,
    ClusterGroupPartialOnline = 3,
    ClusterGroupPending = 4,
} CLUSTER_GROUP_STATE;

typedef enum CLUSTER_NODE_STATE {
    ClusterNodeStateUnknown = -1,
    ClusterNodeUp = 0,
    ClusterNodeDown = 1,
    ClusterNodePaused = 2,
    ClusterNodeJoining = 3,
} CLUSTER_NODE_STATE;

typedef struct CLUSTERVERSIONINFO* LPCLUSTERVERSIONINFO;

#define WINSIM_CLUSTER_API(name) WINSIM_NEWER_THAN_OLDEST_WINDOWS(name)

// `clusterName` null or a name of this machine ("localhost", ".", its
// computer name, case-insensitive) opens the local node's cluster; another
// name opens a cluster that the profile declares by that name.
HCLUSTER WINAPI OpenCluster(LPCWSTR clusterName) WINSIM_CLUSTER_API(OpenCluster);
BOOL WINAPI CloseCluster(HCLUSTER cluster) WINSIM_CLUSTER_API(CloseCluster);
DWORD WINAPI GetClusterInformation(HCLUSTER cluster, LPWSTR clusterName, LPDWORD clusterNameCount,
                                   LPCLUSTERVERSIONINFO versionInfo) WINSIM_CLUSTER_API(GetClusterInformation);

HCLUSENUM WINAPI ClusterOpenEnum(HCLUSTER cluster, DWORD type) WINSIM_CLUSTER_API(ClusterOpenEnum);
DWORD WINAPI ClusterGetEnumCount(HCLUSENUM enumeration) WINSIM_CLUSTER_API(ClusterGetEnumCount);
DWORD WINAPI ClusterEnum(HCLUSENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
    WINSIM_CLUSTER_API(ClusterEnum);
DWORD WINAPI ClusterCloseEnum(HCLUSENUM enumeration) WINSIM_CLUSTER_API(ClusterCloseEnum);

HGROUP WINAPI OpenClusterGroup(HCLUSTER cluster, LPCWSTR groupName) WINSIM_CLUSTER_API(OpenClusterGroup);
BOOL WINAPI CloseClusterGroup(HGROUP group) WINSIM_CLUSTER_API(CloseClusterGroup);
CLUSTER_GROUP_STATE WINAPI GetClusterGroupState(HGROUP group, LPWSTR nodeName, LPDWORD nodeNameCount)
    WINSIM_CLUSTER_API(GetClusterGroupState);
HGROUPENUM WINAPI ClusterGroupOpenEnum(HGROUP group, DWORD type) WINSIM_CLUSTER_API(ClusterGroupOpenEnum);
DWORD WINAPI ClusterGroupGetEnumCount(HGROUPENUM enumeration) WINSIM_CLUSTER_API(ClusterGroupGetEnumCount);
DWORD WINAPI ClusterGroupEnum(HGROUPENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
    WINSIM_CLUSTER_API(ClusterGroupEnum);
DWORD WINAPI ClusterGroupCloseEnum(HGROUPENUM enumeration) WINSIM_CLUSTER_API(ClusterGroupCloseEnum);

HRESOURCE WINAPI OpenClusterResource(HCLUSTER cluster, LPCWSTR resourceName) WINSIM_CLUSTER_API(OpenClusterResource);
BOOL WINAPI CloseClusterResource(HRESOURCE resource) WINSIM_CLUSTER_API(CloseClusterResource);
DWORD WINAPI ClusterResourceControl(HRESOURCE resource, HNODE hostNode, DWORD controlCode, LPVOID input, DWORD inputSize,
                                    LPVOID output, DWORD outputSize, LPDWORD bytesReturned)
    WINSIM_CLUSTER_API(ClusterResourceControl);
HRESENUM WINAPI ClusterResourceOpenEnum(HRESOURCE resource, DWORD type) WINSIM_CLUSTER_API(ClusterResourceOpenEnum);
DWORD WINAPI ClusterResourceGetEnumCount(HRESENUM enumeration) WINSIM_CLUSTER_API(ClusterResourceGetEnumCount);
DWORD WINAPI ClusterResourceEnum(HRESENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
    WINSIM_CLUSTER_API(ClusterResourceEnum);
DWORD WINAPI ClusterResourceCloseEnum(HRESENUM enumeration) WINSIM_CLUSTER_API(ClusterResourceCloseEnum);

HNODE WINAPI OpenClusterNode(HCLUSTER cluster, LPCWSTR nodeName) WINSIM_CLUSTER_API(OpenClusterNode);
BOOL WINAPI CloseClusterNode(HNODE node) WINSIM_CLUSTER_API(CloseClusterNode);
CLUSTER_NODE_STATE WINAPI GetClusterNodeState(HNODE node) WINSIM_CLUSTER_API(GetClusterNodeState);
// `node` null: the local node.
DWORD WINAPI GetClusterNodeId(HNODE node, LPWSTR nodeId, LPDWORD nodeIdCount) WINSIM_CLUSTER_API(GetClusterNodeId);
HNODEENUM WINAPI ClusterNodeOpenEnum(HNODE node, DWORD type) WINSIM_CLUSTER_API(ClusterNodeOpenEnum);
DWORD WINAPI ClusterNodeGetEnumCount(HNODEENUM enumeration) WINSIM_CLUSTER_API(ClusterNodeGetEnumCount);
DWORD WINAPI ClusterNodeEnum(HNODEENUM enumeration, DWORD index, LPDWORD type, LPWSTR name, LPDWORD nameCount)
    WINSIM_CLUSTER_API(ClusterNodeEnum);
DWORD WINAPI ClusterNodeCloseEnum(HNODEENUM enumeration) WINSIM_CLUSTER_API(ClusterNodeCloseEnum);

HNETINTERFACE WINAPI OpenClusterNetInterface(HCLUSTER cluster, LPCWSTR interfaceName)
    WINSIM_CLUSTER_API(OpenClusterNetInterface);
BOOL WINAPI CloseClusterNetInterface(HNETINTERFACE netInterface) WINSIM_CLUSTER_API(CloseClusterNetInterface);
DWORD WINAPI ClusterNetInterfaceControl(HNETINTERFACE netInterface, HNODE hostNode, DWORD controlCode, LPVOID input,
                                        DWORD inputSize, LPVOID output, DWORD outputSize, LPDWORD bytesReturned)
    WINSIM_CLUSTER_API(ClusterNetInterfaceControl);
