package main

import (
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// collector is the simulator's PropertyCollector with CheckForUpdates, which
// the simulator lacks. The simulator makes each session's view of the root
// collector as a zero value of the registered type, so the simulator's
// collector is embedded by value, not by pointer.
type collector struct {
	simulator.PropertyCollector
}

// installCollector registers the collector type for the root collector.
func installCollector(root types.ManagedObjectReference) {
	c := &collector{}
	c.Self = root
	simulator.Map.Put(c)
}

// CheckForUpdates is WaitForUpdatesEx that does not wait: with a version and
// nothing new since it, the reply carries no update set (a null returnval).
func (c *collector) CheckForUpdates(ctx *simulator.Context, req *types.CheckForUpdates) soap.HasFault {
	body := &methods.CheckForUpdatesBody{}
	noWait := int32(0)
	res := c.WaitForUpdatesEx(ctx, &types.WaitForUpdatesEx{
		This:    req.This,
		Version: req.Version,
		Options: &types.WaitOptions{MaxWaitSeconds: &noWait},
	})
	if fault := res.Fault(); fault != nil {
		body.Fault_ = fault
		return body
	}
	body.Res = &types.CheckForUpdatesResponse{Returnval: res.(*methods.WaitForUpdatesExBody).Res.Returnval}
	return body
}

// CreatePropertyCollector makes collectors of this type, so that they answer
// CheckForUpdates too.
func (c *collector) CreatePropertyCollector(ctx *simulator.Context, req *types.CreatePropertyCollector) soap.HasFault {
	created := &collector{}
	// Named after the managed type, not after this Go type.
	created.Self.Type = "PropertyCollector"
	return &methods.CreatePropertyCollectorBody{
		Res: &types.CreatePropertyCollectorResponse{Returnval: ctx.Session.Put(created).Reference()},
	}
}
