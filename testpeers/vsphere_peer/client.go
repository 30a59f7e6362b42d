package main

import (
	"net/http"
	"strconv"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
)

// Client controls (controls.go lists the others): host facts and product
// facts as a real server may give them.
//
//	/client/host?id=H[&memory=BYTES][&connection=none]
//	        sets hardware.memorySize of host H; connection=none leaves its
//	        runtime.connectionState without a value (as a host that stopped
//	        answering its vCenter may)
//	/client/licenses?keep=0|1   keep=0: the license manager lists no licence;
//	        keep=1: the evaluation licence again
//	/client/about?licenseProduct=NAME[&host=H]   the about information's
//	        licenseProductName ("-" for none), for sessions logged in later;
//	        with H, that of host H's config.product instead

// installClient names the vCenter's licence assignment manager
// "LicenseAssignmentManager", as a vCenter does; the simulator numbers it.
func installClient() {
	content := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance).Content
	if content.LicenseManager == nil {
		return
	}
	licences, ok := simulator.Map.Get(*content.LicenseManager).(*simulator.LicenseManager)
	if !ok || licences.LicenseAssignmentManager == nil {
		return
	}
	manager := &simulator.LicenseAssignmentManager{}
	manager.Self = types.ManagedObjectReference{Type: "LicenseAssignmentManager", Value: "LicenseAssignmentManager"}
	simulator.Map.Put(manager)
	ref := manager.Self
	licences.LicenseAssignmentManager = &ref
}

func clientControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/client/host", func(r *http.Request) string {
		id := required(r, "id")
		host, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "HostSystem", Value: id}).(*simulator.HostSystem)
		if !ok {
			panic(badRequest{"no host " + id})
		}
		query := r.URL.Query()
		simulator.Map.WithLock(host, func() {
			if query.Has("memory") {
				bytes, err := strconv.ParseInt(query.Get("memory"), 10, 64)
				if err != nil || host.Hardware == nil {
					panic(badRequest{"memory must be a number of bytes"})
				}
				hardware := *host.Hardware
				hardware.MemorySize = bytes
				host.Hardware = &hardware
			}
			if query.Get("connection") == "none" {
				host.Runtime.ConnectionState = ""
			}
		})
		return "ok"
	})
	handle("/client/licenses", func(r *http.Request) string {
		content := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance).Content
		manager, ok := simulator.Map.Get(*content.LicenseManager).(*simulator.LicenseManager)
		if !ok {
			panic(badRequest{"no license manager"})
		}
		keep := required(r, "keep")
		simulator.Map.WithLock(manager, func() {
			if keep == "0" {
				manager.Licenses = nil
			} else {
				manager.Licenses = []types.LicenseManagerLicenseInfo{simulator.EvalLicense}
			}
		})
		return "ok"
	})
	handle("/client/about", func(r *http.Request) string {
		name := required(r, "licenseProduct")
		if name == "-" {
			name = ""
		}
		if id := r.URL.Query().Get("host"); id != "" {
			host, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "HostSystem", Value: id}).(*simulator.HostSystem)
			if !ok || host.Config == nil {
				panic(badRequest{"no host " + id})
			}
			simulator.Map.WithLock(host, func() {
				config := *host.Config
				config.Product.LicenseProductName = name
				host.Config = &config
			})
			return "ok"
		}
		instance := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance)
		instance.Content.About.LicenseProductName = name
		return "ok"
	})
}
