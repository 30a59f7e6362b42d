package main

import (
	"flag"
	"net/http"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
)

// Virtual-machine options of the peer:
//
//	-api-version V   the API version the server's about information reports
//	                 ("4.1", "5.5", "6.0", "6.5", ...); the model's own when
//	                 not given.
var apiVersion string

func addMachineFlags(flags *flag.FlagSet) {
	flags.StringVar(&apiVersion, "api-version", "", "the API version reported in the about information")
}

// installMachines applies the options above once the model exists, and
// gives every machine the name and URL of each of its datastores
// ("config.datastoreUrl"), which the simulator leaves out.
func installMachines() {
	for _, entity := range simulator.Map.All("VirtualMachine") {
		vm, ok := entity.(*simulator.VirtualMachine)
		if !ok || vm.Config == nil {
			continue
		}
		vm.Config.DatastoreUrl = nil
		for _, ref := range vm.Datastore {
			if ds, ok := simulator.Map.Get(ref).(*simulator.Datastore); ok {
				vm.Config.DatastoreUrl = append(vm.Config.DatastoreUrl, types.VirtualMachineConfigInfoDatastoreUrlPair{
					Name: ds.Name,
					Url:  ds.Info.GetDatastoreInfo().Url,
				})
			}
		}
	}
	if apiVersion == "" {
		return
	}
	instance := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance)
	instance.Content.About.ApiVersion = apiVersion
}

// Machine controls (controls.go lists the others):
//
//	/machines/uuid?vm=ID[&bios=U][&instance=U]   sets config.uuid and
//	        config.instanceUuid of machine ID (a test gives a machine the
//	        firmware UUID of the computer it runs on, say)
func machinesControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/machines/uuid", func(r *http.Request) string {
		id := required(r, "vm")
		vm, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "VirtualMachine", Value: id}).(*simulator.VirtualMachine)
		if !ok || vm.Config == nil {
			panic(badRequest{"no machine " + id})
		}
		query := r.URL.Query()
		simulator.Map.WithLock(vm, func() {
			if query.Has("bios") {
				vm.Config.Uuid = query.Get("bios")
			}
			if query.Has("instance") {
				vm.Config.InstanceUuid = query.Get("instance")
			}
		})
		return "ok"
	})
}
