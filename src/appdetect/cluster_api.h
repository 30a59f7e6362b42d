// The cluster API's entry points, found at run time in clusapi.dll and
// resutils.dll: both exist on server editions only, and a direct import
// would keep the program from loading on client Windows.
#pragma once

#include <windows.h>

#include <clusapi.h>
#include <resapi.h>

namespace AppBackup::Detail {

struct ClusterApi {
    decltype(&::OpenCluster) OpenCluster = nullptr;
    decltype(&::CloseCluster) CloseCluster = nullptr;
    decltype(&::GetClusterInformation) GetClusterInformation = nullptr;
    decltype(&::ClusterOpenEnum) ClusterOpenEnum = nullptr;
    decltype(&::ClusterGetEnumCount) ClusterGetEnumCount = nullptr;
    decltype(&::ClusterEnum) ClusterEnum = nullptr;
    decltype(&::ClusterCloseEnum) ClusterCloseEnum = nullptr;
    decltype(&::OpenClusterGroup) OpenClusterGroup = nullptr;
    decltype(&::CloseClusterGroup) CloseClusterGroup = nullptr;
    decltype(&::GetClusterGroupState) GetClusterGroupState = nullptr;
    decltype(&::ClusterGroupOpenEnum) ClusterGroupOpenEnum = nullptr;
    decltype(&::ClusterGroupGetEnumCount) ClusterGroupGetEnumCount = nullptr;
    decltype(&::ClusterGroupEnum) ClusterGroupEnum = nullptr;
    decltype(&::ClusterGroupCloseEnum) ClusterGroupCloseEnum = nullptr;
    decltype(&::OpenClusterResource) OpenClusterResource = nullptr;
    decltype(&::CloseClusterResource) CloseClusterResource = nullptr;
    decltype(&::ClusterResourceControl) ClusterResourceControl = nullptr;
    decltype(&::ClusterResourceOpenEnum) ClusterResourceOpenEnum = nullptr;
    decltype(&::ClusterResourceGetEnumCount) ClusterResourceGetEnumCount = nullptr;
    decltype(&::ClusterResourceEnum) ClusterResourceEnum = nullptr;
    decltype(&::ClusterResourceCloseEnum) ClusterResourceCloseEnum = nullptr;
    decltype(&::OpenClusterNode) OpenClusterNode = nullptr;
    decltype(&::CloseClusterNode) CloseClusterNode = nullptr;
    decltype(&::GetClusterNodeState) GetClusterNodeState = nullptr;
    decltype(&::GetClusterNodeId) GetClusterNodeId = nullptr;
    decltype(&::ClusterNodeOpenEnum) ClusterNodeOpenEnum = nullptr;
    decltype(&::ClusterNodeGetEnumCount) ClusterNodeGetEnumCount = nullptr;
    decltype(&::ClusterNodeEnum) ClusterNodeEnum = nullptr;
    decltype(&::ClusterNodeCloseEnum) ClusterNodeCloseEnum = nullptr;
    decltype(&::OpenClusterNetInterface) OpenClusterNetInterface = nullptr;
    decltype(&::CloseClusterNetInterface) CloseClusterNetInterface = nullptr;
    decltype(&::ClusterNetInterfaceControl) ClusterNetInterfaceControl = nullptr;
    decltype(&::ResUtilFindSzProperty) ResUtilFindSzProperty = nullptr;
    decltype(&::ResUtilFindMultiSzProperty) ResUtilFindMultiSzProperty = nullptr;
};

// The entry points, found once per process; null when a library or one of
// its functions is missing.
const ClusterApi* GetClusterApi();

}  // namespace AppBackup::Detail
