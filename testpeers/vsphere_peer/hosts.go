package main

import (
	"fmt"
	"net/http"
	"strconv"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// Host controls (controls.go lists the others):
//
//	/host/runtime?id=H[&connection=C][&maintenance=true|false]
//	        sets host H's runtime.connectionState (connected, disconnected,
//	        notResponding) and runtime.inMaintenanceMode, as a host that
//	        drops off the network or is put into maintenance shows them;
//	        the simulator has no call that disconnects a host.

var connectionStates = map[string]types.HostSystemConnectionState{
	"connected":     types.HostSystemConnectionStateConnected,
	"disconnected":  types.HostSystemConnectionStateDisconnected,
	"notResponding": types.HostSystemConnectionStateNotResponding,
}

func hostControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/host/runtime", func(r *http.Request) string {
		id := required(r, "id")
		host, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "HostSystem", Value: id}).(*simulator.HostSystem)
		if !ok {
			panic(badRequest{"no host " + id})
		}
		var changes []types.PropertyChange
		query := r.URL.Query()
		if query.Has("connection") {
			state, known := connectionStates[query.Get("connection")]
			if !known {
				panic(badRequest{fmt.Sprintf("connection %q is none of connected, disconnected, notResponding", query.Get("connection"))})
			}
			changes = append(changes, types.PropertyChange{Name: "runtime.connectionState", Val: state})
		}
		if query.Has("maintenance") {
			flag, err := strconv.ParseBool(query.Get("maintenance"))
			if err != nil {
				panic(badRequest{"maintenance must be true or false"})
			}
			changes = append(changes, types.PropertyChange{Name: "runtime.inMaintenanceMode", Val: flag})
		}
		if len(changes) == 0 {
			panic(badRequest{"give connection or maintenance"})
		}
		simulator.Map.WithLock(host, func() { simulator.Map.Update(host, changes) })
		return "ok"
	})
}

// linkUplinks names each distributed switch's uplink port group in its
// config.uplinkPortgroup, as vCenter does; the simulator makes the port
// group ("<switch>-DVUplinks-<n>") but leaves the list empty.
func linkUplinks() {
	for _, entity := range simulator.Map.All("DistributedVirtualSwitch") {
		dvs, ok := entity.(*simulator.DistributedVirtualSwitch)
		if !ok {
			continue
		}
		config, ok := dvs.Config.(*types.VMwareDVSConfigInfo)
		if !ok {
			continue
		}
		for _, ref := range dvs.Portgroup {
			portgroup, ok := simulator.Map.Get(ref).(*simulator.DistributedVirtualPortgroup)
			if ok && strings.HasPrefix(portgroup.Name, dvs.Name+"-DVUplinks") {
				config.UplinkPortgroup = append(config.UplinkPortgroup, ref)
			}
		}
	}
}
