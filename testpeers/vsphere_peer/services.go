package main

import (
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// serviceSystem is a host's HostServiceSystem. The simulator's host template
// names one in its configManager but never makes it, so a call on it would
// meet ManagedObjectNotFound; the peer makes one per host, with the services
// an ESX host lists by default.
type serviceSystem struct {
	mo.HostServiceSystem
}

// defaultServices are an installed host's usual services: the shell and SSH
// stopped, the time and management agents running.
func defaultServices() []types.HostService {
	return []types.HostService{
		{Key: "DCUI", Label: "Direct Console UI", Required: false, Running: true, Policy: "on"},
		{Key: "TSM", Label: "ESXi Shell", Required: false, Running: false, Policy: "off"},
		{Key: "TSM-SSH", Label: "SSH", Required: false, Running: false, Policy: "off"},
		{Key: "ntpd", Label: "NTP Daemon", Required: false, Running: false, Policy: "off", Ruleset: []string{"ntpClient"}},
		{Key: "vpxa", Label: "VMware vCenter Agent", Required: false, Running: true, Policy: "on", Ruleset: []string{"vpxHeartbeats"}},
	}
}

// installServiceSystems gives every host its own service system: the ESX
// host keeps the reference its template names, a vCenter's hosts get one
// each (the template's single reference would have them share one).
func installServiceSystems() {
	for _, entity := range simulator.Map.All("HostSystem") {
		host, ok := entity.(*simulator.HostSystem)
		if !ok {
			continue
		}
		s := &serviceSystem{}
		s.Self = types.ManagedObjectReference{Type: "HostServiceSystem", Value: "serviceSystem-" + host.Self.Value}
		if host.ConfigManager.ServiceSystem != nil && host.Self.Value == "ha-host" {
			s.Self = *host.ConfigManager.ServiceSystem
		}
		s.ServiceInfo.Service = defaultServices()
		simulator.Map.Put(s)
		// Before the peer serves, so nothing reads the host meanwhile.
		ref := s.Self
		host.ConfigManager.ServiceSystem = &ref
	}
}

// setRunning starts or stops the service `key`; a key the host does not
// list is NotFound, as a host answers it.
func (s *serviceSystem) setRunning(key string, running bool) types.BaseMethodFault {
	services := append([]types.HostService(nil), s.ServiceInfo.Service...)
	for i := range services {
		if services[i].Key == key {
			services[i].Running = running
			simulator.Map.Update(s, []types.PropertyChange{{Name: "serviceInfo", Val: types.HostServiceInfo{Service: services}}})
			return nil
		}
	}
	return &types.NotFound{}
}

func (s *serviceSystem) StartService(req *types.StartService) soap.HasFault {
	body := &methods.StartServiceBody{}
	if fault := s.setRunning(req.Id, true); fault != nil {
		body.Fault_ = simulator.Fault("no service "+req.Id, fault)
		return body
	}
	body.Res = &types.StartServiceResponse{}
	return body
}

func (s *serviceSystem) StopService(req *types.StopService) soap.HasFault {
	body := &methods.StopServiceBody{}
	if fault := s.setRunning(req.Id, false); fault != nil {
		body.Fault_ = simulator.Fault("no service "+req.Id, fault)
		return body
	}
	body.Res = &types.StopServiceResponse{}
	return body
}
