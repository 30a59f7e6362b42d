package main

import (
	"encoding/xml"
	"os"
	"path/filepath"
	"strings"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// A server deletes the files of a disk removed with fileOperation "destroy"
// by the disk's key, whatever backing the request carries; the simulator
// deletes only the file the request's backing names. afterDiskRemovals
// notes, before the simulator runs a ReconfigVM_Task, the files of every
// disk whose removal asks to destroy them without naming them, and returns
// what deletes those files once the machine no longer has the disk.

type reconfigureEnvelope struct {
	Changes []struct {
		Operation     string `xml:"operation"`
		FileOperation string `xml:"fileOperation"`
		Device        struct {
			Key      int32     `xml:"key"`
			Backing  *struct{} `xml:"backing"`
			SlotInfo *struct{} `xml:"slotInfo"`
		} `xml:"device"`
	} `xml:"Body>ReconfigVM_Task>spec>deviceChange"`
}

// reconfiguredMachine answers the machine of a ReconfigVM_Task call and its
// device changes; false for any other call or one that cannot be read.
func reconfiguredMachine(c call, body []byte) (*simulator.VirtualMachine, reconfigureEnvelope, bool) {
	var envelope reconfigureEnvelope
	if c.method != "ReconfigVM_Task" || xml.Unmarshal(body, &envelope) != nil {
		return nil, envelope, false
	}
	vm, ok := simulator.Map.Get(c.this).(*simulator.VirtualMachine)
	return vm, envelope, ok
}

func afterDiskRemovals(c call, body []byte) func() {
	nothing := func() {}
	vm, envelope, ok := reconfiguredMachine(c, body)
	if !ok {
		return nothing
	}
	files := map[int32]string{}
	simulator.Map.WithLock(vm, func() {
		devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
		for _, change := range envelope.Changes {
			if change.Operation != "remove" || change.FileOperation != "destroy" || change.Device.Backing != nil {
				continue
			}
			disk, ok := devices.FindByKey(change.Device.Key).(*types.VirtualDisk)
			if !ok {
				continue
			}
			if backing, ok := disk.Backing.(types.BaseVirtualDeviceFileBackingInfo); ok {
				files[change.Device.Key] = backing.GetVirtualDeviceFileBackingInfo().FileName
			}
		}
	})
	if len(files) == 0 {
		return nothing
	}
	return func() {
		simulator.Map.WithLock(vm, func() {
			devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
			for key, file := range files {
				if devices.FindByKey(key) == nil {
					deleteDiskFiles(vm, file)
				}
			}
		})
	}
}

// deleteDiskFiles removes "[ds] dir/name.vmdk" and its "-flat" data file
// from the datastore's folder.
func deleteDiskFiles(vm *simulator.VirtualMachine, file string) {
	var path object.DatastorePath
	if !path.FromString(file) || path.Path == "" {
		return
	}
	for _, ref := range vm.Datastore {
		ds, ok := simulator.Map.Get(ref).(*simulator.Datastore)
		if !ok || ds.Name != path.Datastore {
			continue
		}
		name := filepath.Join(ds.Info.GetDatastoreInfo().Url, filepath.FromSlash(path.Path))
		_ = os.Remove(strings.Replace(name, ".vmdk", "-flat.vmdk", 1))
		_ = os.Remove(name)
	}
}

// A server leaves in place what an edit of a device does not name; the
// simulator puts the edited device in whole, and one sent without its
// slotInfo would lose the PCI slot the server gave it. afterSlotKeepingEdits
// notes, before the simulator runs a ReconfigVM_Task, the slot of every
// device that an edit sends without one, and returns what puts the slot back
// once the task has run.

func afterSlotKeepingEdits(c call, body []byte) func() {
	nothing := func() {}
	vm, envelope, ok := reconfiguredMachine(c, body)
	if !ok {
		return nothing
	}
	slots := map[int32]types.BaseVirtualDeviceBusSlotInfo{}
	simulator.Map.WithLock(vm, func() {
		devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
		for _, change := range envelope.Changes {
			if change.Operation != "edit" || change.Device.SlotInfo != nil {
				continue
			}
			if device := devices.FindByKey(change.Device.Key); device != nil {
				if slot := device.GetVirtualDevice().SlotInfo; slot != nil {
					slots[change.Device.Key] = slot
				}
			}
		}
	})
	if len(slots) == 0 {
		return nothing
	}
	return func() {
		simulator.Map.WithLock(vm, func() {
			devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
			for key, slot := range slots {
				if device := devices.FindByKey(key); device != nil && device.GetVirtualDevice().SlotInfo == nil {
					device.GetVirtualDevice().SlotInfo = slot
				}
			}
		})
	}
}
