package main

import (
	"fmt"
	"io"
	"net/http"
	"strconv"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// Snapshots whose disks the test chooses (leases.go lists the other disk
// controls):
//
//	/snapshot/disks?vm=VM   (POST) a new VirtualMachineSnapshot of machine VM
//	        whose "config" is the machine's with these disks in place of its
//	        own; answers the snapshot's id. One disk a line, fields separated
//	        by tabs:
//	          key  capacityKB  backing  changeId  file...
//	        backing: flat2, sparse2, sesparse, flat1 or rdm (file backings
//	        whose parents are the later files, in order), or none (the disk
//	        has no backing); changeId "-" leaves it out. Each file is a
//	        "[ds] path"; its backing names the datastore DS when one of that
//	        name exists, and none when the file begins with '!' (which is
//	        not part of its name).
//	/datastore/mount?name=DS&host=H
//	        adds host H to datastore DS's "host" list (a later
//	        /datastore/kind then gives H's storage system its volume)
//
// The simulator's own snapshots share the machine's device list; these have
// their own, so the tests can give a disk a chain across datastores, which
// the mounts can put on different hosts.

func snapshotControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/snapshot/disks", func(r *http.Request) string {
		ref := types.ManagedObjectReference{Type: "VirtualMachine", Value: required(r, "vm")}
		vm, ok := simulator.Map.Get(ref).(*simulator.VirtualMachine)
		if !ok {
			panic(badRequest{"no machine " + ref.Value})
		}
		body, err := io.ReadAll(r.Body)
		if err != nil {
			panic(badRequest{"cannot read the body: " + err.Error()})
		}
		var disks []types.BaseVirtualDevice
		for _, line := range strings.Split(string(body), "\n") {
			if strings.TrimSpace(line) == "" {
				continue
			}
			disks = append(disks, snapshotDisk(strings.Split(line, "\t")))
		}
		snapshot := &simulator.VirtualMachineSnapshot{}
		simulator.Map.WithLock(vm, func() {
			snapshot.Vm = vm.Reference()
			snapshot.Config = *vm.Config
		})
		var devices []types.BaseVirtualDevice
		for _, device := range snapshot.Config.Hardware.Device {
			if _, isDisk := device.(*types.VirtualDisk); !isDisk {
				devices = append(devices, device)
			}
		}
		snapshot.Config.Hardware.Device = append(devices, disks...)
		simulator.Map.Put(snapshot)
		return snapshot.Self.Value
	})
	handle("/datastore/mount", mountDatastore)
}

func mountDatastore(r *http.Request) string {
	ds := findDatastore(required(r, "name"))
	host := types.ManagedObjectReference{Type: "HostSystem", Value: required(r, "host")}
	if _, ok := simulator.Map.Get(host).(*simulator.HostSystem); !ok {
		panic(badRequest{"no host " + host.Value})
	}
	simulator.Map.WithLock(ds, func() {
		for _, mount := range ds.Host {
			if mount.Key == host {
				return
			}
		}
		ds.Host = append(ds.Host, types.DatastoreHostMount{Key: host, MountInfo: types.HostMountInfo{
			Path: "/vmfs/volumes/" + ds.Name, AccessMode: "readWrite", Mounted: types.NewBool(true),
			Accessible: types.NewBool(true)}})
	})
	return "ok"
}

func snapshotDisk(fields []string) *types.VirtualDisk {
	if len(fields) < 4 {
		panic(badRequest{fmt.Sprintf("a disk line needs key, capacityKB, backing and changeId: %q", fields)})
	}
	key, err := strconv.ParseInt(fields[0], 10, 32)
	if err != nil {
		panic(badRequest{fmt.Sprintf("key %q is no number", fields[0])})
	}
	disk := &types.VirtualDisk{CapacityInKB: integer(fields[1])}
	disk.Key = int32(key)
	controller := int32(1000)
	unit := int32(0)
	disk.ControllerKey = controller
	disk.UnitNumber = &unit
	changeID := fields[3]
	if changeID == "-" {
		changeID = ""
	}
	files := fields[4:]
	if fields[2] == "none" {
		return disk
	}
	if len(files) == 0 {
		panic(badRequest{"a disk with a " + fields[2] + " backing needs a file"})
	}
	// The chain is built from its far end, each file's parent the next one.
	var backing types.BaseVirtualDeviceBackingInfo
	switch fields[2] {
	case "flat2":
		var parent *types.VirtualDiskFlatVer2BackingInfo
		for i := len(files) - 1; i >= 0; i-- {
			parent = &types.VirtualDiskFlatVer2BackingInfo{VirtualDeviceFileBackingInfo: fileBacking(files[i]),
				DiskMode: "persistent", ChangeId: changeID, Parent: parent}
		}
		backing = parent
	case "sparse2":
		var parent *types.VirtualDiskSparseVer2BackingInfo
		for i := len(files) - 1; i >= 0; i-- {
			parent = &types.VirtualDiskSparseVer2BackingInfo{VirtualDeviceFileBackingInfo: fileBacking(files[i]),
				DiskMode: "persistent", ChangeId: changeID, Parent: parent}
		}
		backing = parent
	case "sesparse":
		var parent *types.VirtualDiskSeSparseBackingInfo
		for i := len(files) - 1; i >= 0; i-- {
			parent = &types.VirtualDiskSeSparseBackingInfo{VirtualDeviceFileBackingInfo: fileBacking(files[i]),
				DiskMode: "persistent", ChangeId: changeID, Parent: parent}
		}
		backing = parent
	case "flat1":
		var parent *types.VirtualDiskFlatVer1BackingInfo
		for i := len(files) - 1; i >= 0; i-- {
			parent = &types.VirtualDiskFlatVer1BackingInfo{VirtualDeviceFileBackingInfo: fileBacking(files[i]),
				DiskMode: "persistent", Parent: parent}
		}
		backing = parent
	case "rdm":
		var parent *types.VirtualDiskRawDiskMappingVer1BackingInfo
		for i := len(files) - 1; i >= 0; i-- {
			parent = &types.VirtualDiskRawDiskMappingVer1BackingInfo{VirtualDeviceFileBackingInfo: fileBacking(files[i]),
				CompatibilityMode: "physicalMode", ChangeId: changeID, Parent: parent}
		}
		backing = parent
	default:
		panic(badRequest{fmt.Sprintf("backing %q is none of flat2, sparse2, sesparse, flat1, rdm, none", fields[2])})
	}
	disk.Backing = backing
	return disk
}

// fileBacking names the file and, unless it begins with '!', the datastore
// its "[ds]" names when there is one of that name.
func fileBacking(file string) types.VirtualDeviceFileBackingInfo {
	if strings.HasPrefix(file, "!") {
		return types.VirtualDeviceFileBackingInfo{FileName: file[1:]}
	}
	backing := types.VirtualDeviceFileBackingInfo{FileName: file}
	open, end := strings.Index(file, "["), strings.Index(file, "]")
	if open < 0 || end < open {
		return backing
	}
	name := file[open+1 : end]
	for _, entity := range simulator.Map.All("Datastore") {
		if ds, ok := entity.(*simulator.Datastore); ok && ds.Name == name {
			ref := ds.Reference()
			backing.Datastore = &ref
		}
	}
	return backing
}
