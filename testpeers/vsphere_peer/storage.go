package main

import (
	"fmt"
	"net/http"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/types"
)

// Storage controls (controls.go lists the others):
//
//	/datastore/kind?name=DS&kind=K[&type=T]
//	        makes datastore DS one of a real kind, with the volume every host
//	        that mounts it then reports in its storage system
//	        ("fileSystemVolumeInfo", and "storageDeviceInfo" for the adapters,
//	        targets and LUNs under a VMFS volume):
//	          vmfs-iscsi     VMFS on one LUN (number 3) behind an iSCSI adapter
//	                         and a target with the address 192.0.2.10:3260
//	          vmfs-iscsi-2   the same with two extents on that LUN
//	          vmfs-iscsi-bare  the same, the target listing no address
//	          vmfs-iscsi-paths  the same LUN also behind a second target
//	                         (192.0.2.12:3260) that numbers it 5
//	          vmfs-fc        VMFS on one LUN (number 7) behind a Fibre Channel
//	                         adapter and target (world-wide names in fcNames)
//	          vmfs-local     VMFS on the host's parallel SCSI disk
//	          nfs, nfs41     NAS on 192.0.2.20:/export/DS
//	          vsan, vvol, pmem  only the summary type
//	        summary.type is the kind's ("VMFS", "NFS", "NFS41", "vsan", "VVOL",
//	        "PMEM"), or T when given; the simulator's own datastores say
//	        "OTHER".
//	/datastore/unmount?name=DS&host=H
//	        drops host H from datastore DS's "host" list

// The Fibre Channel names the vmfs-fc kind reports: adapter node and port,
// target node and port (the last above 2^63, as servers send some).
var fcNames = [4]uint64{0x20000025b5000001, 0x20000025b5000002, 0x50060160c1e00003, 0xa0060160c1e00004}

func storageControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/datastore/kind", func(r *http.Request) string {
		ds := findDatastore(required(r, "name"))
		kind := required(r, "kind")
		summaryType, known := kindTypes[kind]
		if !known {
			panic(badRequest{fmt.Sprintf("kind %q is unknown", kind)})
		}
		if r.URL.Query().Has("type") {
			summaryType = r.URL.Query().Get("type")
		}
		setDatastoreKind(ds, kind, summaryType)
		return "ok"
	})
	handle("/datastore/unmount", func(r *http.Request) string {
		ds := findDatastore(required(r, "name"))
		host := required(r, "host")
		simulator.Map.WithLock(ds, func() {
			var kept []types.DatastoreHostMount
			for _, mount := range ds.Host {
				if mount.Key.Value != host {
					kept = append(kept, mount)
				}
			}
			ds.Host = kept
		})
		return "ok"
	})
}

var kindTypes = map[string]string{
	"vmfs-iscsi": "VMFS", "vmfs-iscsi-2": "VMFS", "vmfs-iscsi-bare": "VMFS", "vmfs-iscsi-paths": "VMFS",
	"vmfs-fc": "VMFS", "vmfs-local": "VMFS",
	"nfs": "NFS", "nfs41": "NFS41", "vsan": "vsan", "vvol": "VVOL", "pmem": "PMEM",
}

func findDatastore(name string) *simulator.Datastore {
	for _, entity := range simulator.Map.All("Datastore") {
		if ds, ok := entity.(*simulator.Datastore); ok && ds.Name == name {
			return ds
		}
	}
	panic(badRequest{"no datastore " + name})
}

func setDatastoreKind(ds *simulator.Datastore, kind, summaryType string) {
	name := ds.Name
	var volume types.BaseHostFileSystemVolume
	simulator.Map.WithLock(ds, func() {
		base := *ds.Info.GetDatastoreInfo()
		switch {
		case strings.HasPrefix(kind, "vmfs"):
			vmfs := vmfsVolume(name, kind)
			ds.Info = &types.VmfsDatastoreInfo{DatastoreInfo: base, Vmfs: vmfs}
			volume = vmfs
		case strings.HasPrefix(kind, "nfs"):
			nas := &types.HostNasVolume{
				HostFileSystemVolume: types.HostFileSystemVolume{Type: summaryType, Name: name, Capacity: ds.Summary.Capacity},
				RemoteHost:           "192.0.2.20",
				RemotePath:           "/export/" + name,
			}
			ds.Info = &types.NasDatastoreInfo{DatastoreInfo: base, Nas: nas}
			volume = nas
		default:
			ds.Info = &types.DatastoreInfo{Name: base.Name, Url: base.Url, FreeSpace: base.FreeSpace,
				MaxFileSize: base.MaxFileSize}
		}
		ds.Summary.Type = summaryType
	})
	for _, mount := range ds.Host {
		host, ok := simulator.Map.Get(mount.Key).(*simulator.HostSystem)
		if !ok || host.ConfigManager.StorageSystem == nil {
			continue
		}
		system, ok := simulator.Map.Get(*host.ConfigManager.StorageSystem).(*simulator.HostStorageSystem)
		if !ok {
			continue
		}
		simulator.Map.WithLock(system, func() { mountVolume(system, name, kind, volume) })
	}
}

func vmfsVolume(name, kind string) *types.HostVmfsVolume {
	volume := &types.HostVmfsVolume{
		HostFileSystemVolume: types.HostFileSystemVolume{Type: "VMFS", Name: name, Capacity: 1 << 40},
		BlockSizeMb:          1,
		MajorVersion:         6,
		Version:              "6.82",
		Uuid:                 "5f0c1a2b-" + name,
	}
	disk := "mpx.vmhba0:C0:T0:L0" // the simulator's parallel SCSI disk
	switch kind {
	case "vmfs-iscsi", "vmfs-iscsi-2", "vmfs-iscsi-bare", "vmfs-iscsi-paths":
		disk = "naa.iscsi." + name
	case "vmfs-fc":
		disk = "naa.fc." + name
	}
	volume.Extent = []types.HostScsiDiskPartition{{DiskName: disk, Partition: 1}}
	if kind == "vmfs-iscsi-2" {
		volume.Extent = append(volume.Extent, types.HostScsiDiskPartition{DiskName: disk, Partition: 2})
	}
	return volume
}

// ownDeviceInfo gives the storage system a device list of its own: the
// simulator's hosts share one.
func ownDeviceInfo(system *simulator.HostStorageSystem) *types.HostStorageDeviceInfo {
	if system.StorageDeviceInfo == nil {
		system.StorageDeviceInfo = &types.HostStorageDeviceInfo{}
	}
	info := *system.StorageDeviceInfo
	info.HostBusAdapter = append([]types.BaseHostHostBusAdapter(nil), info.HostBusAdapter...)
	info.ScsiLun = append([]types.BaseScsiLun(nil), info.ScsiLun...)
	topology := types.HostScsiTopology{}
	if info.ScsiTopology != nil {
		topology.Adapter = append(topology.Adapter, info.ScsiTopology.Adapter...)
	}
	info.ScsiTopology = &topology
	system.StorageDeviceInfo = &info
	return &info
}

func hasAdapter(info *types.HostStorageDeviceInfo, key string) bool {
	for _, adapter := range info.HostBusAdapter {
		if adapter.GetHostHostBusAdapter().Key == key {
			return true
		}
	}
	return false
}

func mountVolume(system *simulator.HostStorageSystem, name, kind string, volume types.BaseHostFileSystemVolume) {
	var kept []types.HostFileSystemMountInfo
	for _, mount := range system.FileSystemVolumeInfo.MountInfo {
		if mount.Volume == nil || mount.Volume.GetHostFileSystemVolume().Name != name {
			kept = append(kept, mount)
		}
	}
	if volume != nil {
		kept = append(kept, types.HostFileSystemMountInfo{
			MountInfo: types.HostMountInfo{Path: "/vmfs/volumes/" + name, AccessMode: "readWrite"},
			Volume:    volume,
		})
	}
	system.FileSystemVolumeInfo.MountInfo = kept

	info := ownDeviceInfo(system)
	switch kind {
	case "vmfs-iscsi", "vmfs-iscsi-2", "vmfs-iscsi-bare", "vmfs-iscsi-paths":
		const adapterKey = "key-vim.host.InternetScsiHba-vmhba33"
		if !hasAdapter(info, adapterKey) {
			info.HostBusAdapter = append(info.HostBusAdapter, &types.HostInternetScsiHba{
				HostHostBusAdapter: types.HostHostBusAdapter{Key: adapterKey, Device: "vmhba33", Status: "online",
					Model: "iSCSI Software Adapter"},
				IsSoftwareBased: true,
				IScsiName:       "iqn.1998-01.com.vmware:peer-host",
			})
		}
		var addresses []string
		if kind != "vmfs-iscsi-bare" {
			addresses = []string{"192.0.2.10:3260", "192.0.2.11:3260"}
		}
		addLun(info, adapterKey, "naa.iscsi."+name, "iSCSI Disk ("+name+")", 3,
			&types.HostInternetScsiTargetTransport{IScsiName: "iqn.2004-01.org.example:storage." + name,
				Address: addresses})
		// The second path of an earlier "vmfs-iscsi-paths" goes with it.
		dropTarget(info, adapterKey, "naa.iscsi."+name, "-b")
		if kind == "vmfs-iscsi-paths" {
			addTarget(info, adapterKey, "naa.iscsi."+name, "-b", 5,
				&types.HostInternetScsiTargetTransport{IScsiName: "iqn.2004-01.org.example:storage-b." + name,
					Address: []string{"192.0.2.12:3260"}})
		}
	case "vmfs-fc":
		const adapterKey = "key-vim.host.FibreChannelHba-vmhba2"
		if !hasAdapter(info, adapterKey) {
			info.HostBusAdapter = append(info.HostBusAdapter, &types.HostFibreChannelHba{
				HostHostBusAdapter: types.HostHostBusAdapter{Key: adapterKey, Device: "vmhba2", Status: "online",
					Model: "Fibre Channel Adapter"},
				NodeWorldWideName: int64(fcNames[0]),
				PortWorldWideName: int64(fcNames[1]),
				PortType:          types.FibreChannelPortTypeFabric,
			})
		}
		addLun(info, adapterKey, "naa.fc."+name, "", 7,
			&types.HostFibreChannelTargetTransport{NodeWorldWideName: int64(fcNames[2]),
				PortWorldWideName: int64(fcNames[3])})
	}
}

// addLun adds a disk LUN and the topology path to it through the adapter.
// A LUN without a display name is reported by its uuid.
func addLun(info *types.HostStorageDeviceInfo, adapterKey, canonicalName, displayName string, number int32,
	transport types.BaseHostTargetTransport) {
	lunKey := "key-vim.host.ScsiDisk-" + canonicalName
	for _, lun := range info.ScsiLun {
		if lun.GetScsiLun().Key == lunKey {
			return
		}
	}
	info.ScsiLun = append(info.ScsiLun, &types.HostScsiDisk{ScsiLun: types.ScsiLun{
		HostDevice:    types.HostDevice{DeviceName: "/vmfs/devices/disks/" + canonicalName, DeviceType: "disk"},
		Key:           lunKey,
		Uuid:          "uuid-" + canonicalName,
		CanonicalName: canonicalName,
		DisplayName:   displayName,
		LunType:       "disk",
	}})
	addTarget(info, adapterKey, canonicalName, "", number, transport)
}

// addTarget adds a topology path through the adapter to the LUN
// canonicalName, which this target numbers `number`; `suffix` tells the
// keys of a second path to one LUN apart.
func addTarget(info *types.HostStorageDeviceInfo, adapterKey, canonicalName, suffix string, number int32,
	transport types.BaseHostTargetTransport) {
	lunKey := "key-vim.host.ScsiDisk-" + canonicalName
	target := types.HostScsiTopologyTarget{
		Key:    "key-vim.host.ScsiTopology.Target-" + canonicalName + suffix,
		Target: 0,
		Lun: []types.HostScsiTopologyLun{{Key: "key-vim.host.ScsiTopology.Lun-" + canonicalName + suffix,
			Lun: number, ScsiLun: lunKey}},
		Transport: transport,
	}
	interfaceKey := "key-vim.host.ScsiTopology.Interface-" + adapterKey
	for i := range info.ScsiTopology.Adapter {
		if info.ScsiTopology.Adapter[i].Key == interfaceKey {
			for _, known := range info.ScsiTopology.Adapter[i].Target {
				if known.Key == target.Key {
					return
				}
			}
			info.ScsiTopology.Adapter[i].Target = append(info.ScsiTopology.Adapter[i].Target, target)
			return
		}
	}
	info.ScsiTopology.Adapter = append(info.ScsiTopology.Adapter, types.HostScsiTopologyInterface{
		Key: interfaceKey, Adapter: adapterKey, Target: []types.HostScsiTopologyTarget{target},
	})
}

// dropTarget removes the path that addTarget added with these arguments.
func dropTarget(info *types.HostStorageDeviceInfo, adapterKey, canonicalName, suffix string) {
	interfaceKey := "key-vim.host.ScsiTopology.Interface-" + adapterKey
	targetKey := "key-vim.host.ScsiTopology.Target-" + canonicalName + suffix
	for i := range info.ScsiTopology.Adapter {
		if info.ScsiTopology.Adapter[i].Key != interfaceKey {
			continue
		}
		var kept []types.HostScsiTopologyTarget
		for _, target := range info.ScsiTopology.Adapter[i].Target {
			if target.Key != targetKey {
				kept = append(kept, target)
			}
		}
		info.ScsiTopology.Adapter[i].Target = kept
	}
}

// finishedTasks shows the simulator's tasks that succeed at 100 percent, as
// a server's finished tasks are (the simulator leaves their progress at 0);
// a change that sets the progress itself (the task controls) is left alone.
type finishedTasks struct{}

func (finishedTasks) Reference() types.ManagedObjectReference {
	return types.ManagedObjectReference{Type: "VspherePeerWrapper", Value: "tasks"}
}

func (finishedTasks) PutObject(mo.Reference) {}

func (finishedTasks) UpdateObject(item mo.Reference, changes []types.PropertyChange) {
	task, ok := item.(*mo.Task)
	if !ok {
		return
	}
	succeeded := false
	for _, change := range changes {
		switch change.Name {
		case "info.progress":
			return
		case "info.state":
			succeeded = change.Val == types.TaskInfoStateSuccess
		}
	}
	if succeeded {
		task.Info.Progress = 100
	}
}

func (finishedTasks) RemoveObject(types.ManagedObjectReference) {}

func installStorage() {
	simulator.Map.AddHandler(finishedTasks{})
}
