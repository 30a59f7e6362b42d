package main

import (
	"net/http"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// Inventory-view controls (controls.go lists the others): changes that the
// property collector's filters see, made as the server's own calls make
// them.
//
//	/view/rename?id=VM&name=N   renames virtual machine VM (its "name"
//	        changes, as after Rename_Task)
//	/view/remove?id=VM          takes virtual machine VM out of the inventory:
//	        out of its host, pool, datastores and folder, then gone, as after
//	        UnregisterVM
func viewControls(handle func(path string, f func(r *http.Request) string)) {
	machine := func(r *http.Request) *simulator.VirtualMachine {
		id := required(r, "id")
		vm, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "VirtualMachine", Value: id}).(*simulator.VirtualMachine)
		if !ok {
			panic(badRequest{"no virtual machine " + id})
		}
		return vm
	}
	handle("/view/rename", func(r *http.Request) string {
		vm := machine(r)
		name := required(r, "name")
		simulator.Map.WithLock(vm, func() {
			simulator.Map.Update(vm, []types.PropertyChange{{Name: "name", Val: name}})
		})
		return "ok"
	})
	handle("/view/remove", func(r *http.Request) string {
		vm := machine(r)
		ref := vm.Self
		if vm.Runtime.Host != nil {
			if host, ok := simulator.Map.Get(*vm.Runtime.Host).(*simulator.HostSystem); ok {
				simulator.Map.RemoveReference(host, &host.Vm, ref)
			}
		}
		if vm.ResourcePool != nil {
			switch pool := simulator.Map.Get(*vm.ResourcePool).(type) {
			case *simulator.ResourcePool:
				simulator.Map.RemoveReference(pool, &pool.Vm, ref)
			case *simulator.VirtualApp:
				simulator.Map.RemoveReference(pool, &pool.Vm, ref)
			}
		}
		for _, dsRef := range vm.Datastore {
			if ds, ok := simulator.Map.Get(dsRef).(*simulator.Datastore); ok {
				simulator.Map.RemoveReference(ds, &ds.Vm, ref)
			}
		}
		if vm.Parent != nil {
			if folder, ok := simulator.Map.Get(*vm.Parent).(*simulator.Folder); ok {
				simulator.Map.RemoveReference(folder, &folder.ChildEntity, ref)
			}
		}
		simulator.Map.Remove(ref)
		return "ok"
	})
}
