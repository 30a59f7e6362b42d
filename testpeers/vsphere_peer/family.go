package main

import (
	"bytes"
	"io"
	"net/http"
	"net/http/httptest"
	"os"
	"path/filepath"
	"strconv"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
	"github.com/vmware/govmomi/vim25/xml"
)

// A host's networks and datastores, custom fields and cluster overrides as
// a server keeps them, where the simulator does otherwise:
//   - a host's standard switches added or removed through its network
//     system show in its "config.network" (the simulator keeps them apart);
//   - every host of a distributed switch reports its part of the switch in
//     config.network.proxySwitch, named by the switch's UUID;
//   - CreateNasDatastore names the datastore after the local path, with a
//     "%" that starts no escape written "%25" as a server writes entity
//     names, keeps its data in a folder of the peer's, and records the
//     host's mount with the access mode asked for; RemoveDatastore (which the simulator
//     lacks) takes it off the host and out of the inventory again;
//   - custom field definitions are of type "string";
//   - ReconfigureCluster_Task (which the simulator lacks) applies the
//     machine overrides it asks for as ReconfigureComputeResource_Task does.
//
// Controls (controls.go lists the others):
//
//	/network/switch?host=H&name=N[&uuid=U][&pnic=K,...][&portgroup=K,...]
//	        adds a standard switch N (or, with U, the host's part of the
//	        distributed switch with that UUID) to config.network of host H
//	        with those adapter and port group keys, as given
//	/customfield/add?name=N&type=T[&motype=M]
//	        adds a definition as a server could hold it, of any type and
//	        for any managed type

func familyControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/network/switch", func(r *http.Request) string {
		host := findHost(required(r, "host"))
		query := r.URL.Query()
		list := func(name string) []string {
			if query.Get(name) == "" {
				return nil
			}
			return strings.Split(query.Get(name), ",")
		}
		name := required(r, "name")
		simulator.Map.WithLock(host, func() {
			network := host.Config.Network
			if uuid := query.Get("uuid"); uuid != "" {
				network.ProxySwitch = append(network.ProxySwitch, types.HostProxySwitch{
					DvsUuid: uuid, DvsName: name, Key: uuid, Pnic: list("pnic")})
				return
			}
			network.Vswitch = append(network.Vswitch, types.HostVirtualSwitch{
				Name: name, Key: "key-vim.host.VirtualSwitch-" + name, Pnic: list("pnic"), Portgroup: list("portgroup")})
		})
		return "ok"
	})
	handle("/customfield/add", func(r *http.Request) string {
		manager := customFieldsManager()
		if manager == nil {
			panic(badRequest{"this model has no custom fields manager"})
		}
		name, kind := required(r, "name"), required(r, "type")
		simulator.Map.WithLock(manager, func() {
			key := int32(1000)
			for _, field := range manager.Field {
				if field.Key >= key {
					key = field.Key + 1
				}
			}
			manager.Field = append(manager.Field, types.CustomFieldDef{
				Key: key, Name: name, Type: kind, ManagedObjectType: r.URL.Query().Get("motype")})
			typed[key] = true
		})
		return "ok"
	})
}

// typed holds the keys of the definitions the control made, whose type
// stays as given.
var typed = map[int32]bool{}

// customFieldsManager is the vCenter's manager; nil on an ESX host, which
// has none.
func customFieldsManager() *simulator.CustomFieldsManager {
	instance, ok := simulator.Map.Get(vim25.ServiceInstance).(*simulator.ServiceInstance)
	if !ok || instance.Content.CustomFieldsManager == nil {
		return nil
	}
	manager, _ := simulator.Map.Get(*instance.Content.CustomFieldsManager).(*simulator.CustomFieldsManager)
	return manager
}

func findHost(id string) *simulator.HostSystem {
	host, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "HostSystem", Value: id}).(*simulator.HostSystem)
	if !ok {
		panic(badRequest{"no host " + id})
	}
	return host
}

// networkSystem mirrors the switches of the simulator's network system into
// its host's configuration.
type networkSystem struct {
	simulator.HostNetworkSystem
}

func (s *networkSystem) AddVirtualSwitch(req *types.AddVirtualSwitch) soap.HasFault {
	res := s.HostNetworkSystem.AddVirtualSwitch(req)
	if res.Fault() == nil {
		s.changeHost(func(network *types.HostNetworkInfo) {
			network.Vswitch = append(network.Vswitch, types.HostVirtualSwitch{
				Name: req.VswitchName, Key: "key-vim.host.VirtualSwitch-" + req.VswitchName, NumPorts: 128,
				NumPortsAvailable: 128, Mtu: 1500})
		})
	}
	return res
}

func (s *networkSystem) RemoveVirtualSwitch(req *types.RemoveVirtualSwitch) soap.HasFault {
	res := s.HostNetworkSystem.RemoveVirtualSwitch(req)
	if res.Fault() == nil {
		s.changeHost(func(network *types.HostNetworkInfo) {
			var kept []types.HostVirtualSwitch
			for _, vswitch := range network.Vswitch {
				if vswitch.Name != req.VswitchName {
					kept = append(kept, vswitch)
				}
			}
			network.Vswitch = kept
		})
	}
	return res
}

func (s *networkSystem) changeHost(change func(network *types.HostNetworkInfo)) {
	host, ok := simulator.Map.Get(s.Host.Self).(*simulator.HostSystem)
	if !ok || host.Config == nil || host.Config.Network == nil {
		return
	}
	simulator.Map.WithLock(host, func() { change(host.Config.Network) })
}

// datastoreSystem is the simulator's datastore system with a host's NFS
// mounts.
type datastoreSystem struct {
	simulator.HostDatastoreSystem
}

// nasRoot holds the data of the NFS datastores, below the temporary folder
// that -tmpdir names.
func nasRoot() string { return filepath.Join(os.TempDir(), "vsphere-peer-nas") }

func (dss *datastoreSystem) CreateNasDatastore(ctx *simulator.Context, req *types.CreateNasDatastore) soap.HasFault {
	body := &methods.CreateNasDatastoreBody{}
	name := req.Spec.LocalPath
	if name == "" || strings.ContainsAny(name, `/\`) || name == "." || name == ".." {
		body.Fault_ = simulator.Fault("", &types.InvalidArgument{InvalidProperty: "spec.localPath"})
		return body
	}
	if req.Spec.AccessMode != string(types.HostMountModeReadWrite) &&
		req.Spec.AccessMode != string(types.HostMountModeReadOnly) {
		body.Fault_ = simulator.Fault("", &types.InvalidArgument{InvalidProperty: "spec.accessMode"})
		return body
	}
	// The simulator takes the last element of the local path as the name
	// and the whole path as the folder that holds the data.
	folder := filepath.Join(nasRoot(), dss.Host.Self.Value, name)
	if err := os.MkdirAll(folder, 0o755); err != nil {
		body.Fault_ = simulator.Fault(err.Error(), &types.HostConfigFault{})
		return body
	}
	spec := req.Spec
	spec.LocalPath = folder
	res := dss.HostDatastoreSystem.CreateNasDatastore(ctx, &types.CreateNasDatastore{This: req.This, Spec: spec})
	if res.Fault() != nil {
		return res
	}
	ref := res.(*methods.CreateNasDatastoreBody).Res.Returnval
	if ds, ok := simulator.Map.Get(ref).(*simulator.Datastore); ok {
		summaryType := req.Spec.Type
		if summaryType == "" {
			summaryType = "NFS"
		}
		simulator.Map.WithLock(ds, func() {
			entityName := escapeEntityName(name)
			ds.Name = entityName
			ds.Summary.Name = entityName
			ds.Info.GetDatastoreInfo().Name = entityName
			if nas, ok := ds.Info.(*types.NasDatastoreInfo); ok && nas.Nas != nil {
				nas.Nas.Name = name
				nas.Nas.Type = summaryType
			}
			ds.Summary.Type = summaryType
			ds.Host = append(ds.Host, types.DatastoreHostMount{
				Key: dss.Host.Self,
				MountInfo: types.HostMountInfo{Path: "/vmfs/volumes/" + name, AccessMode: req.Spec.AccessMode,
					Mounted: types.NewBool(true), Accessible: types.NewBool(true)},
			})
		})
	}
	return res
}

// escapeEntityName writes a "%" of an entity's name that does not start an
// escape ("%" and two hexadecimal digits) as "%25", as a server does.
func escapeEntityName(name string) string {
	isHex := func(c byte) bool { return strings.IndexByte("0123456789abcdefABCDEF", c) >= 0 }
	var escaped strings.Builder
	for i := 0; i < len(name); i++ {
		if name[i] == '%' && !(i+2 < len(name) && isHex(name[i+1]) && isHex(name[i+2])) {
			escaped.WriteString("%25")
			continue
		}
		escaped.WriteByte(name[i])
	}
	return escaped.String()
}

// RemoveDatastore unmounts a datastore of the host without machines and
// drops it from the inventory.
func (dss *datastoreSystem) RemoveDatastore(ctx *simulator.Context, req *types.RemoveDatastore) soap.HasFault {
	body := &methods.RemoveDatastoreBody{}
	ds, ok := simulator.Map.Get(req.Datastore).(*simulator.Datastore)
	if !ok || simulator.FindReference(dss.Datastore, req.Datastore) == nil {
		body.Fault_ = simulator.Fault("", &types.NotFound{})
		return body
	}
	if len(ds.Vm) != 0 {
		body.Fault_ = simulator.Fault("", &types.ResourceInUse{Type: "Datastore", Name: ds.Name})
		return body
	}
	without := func(refs []types.ManagedObjectReference) []types.ManagedObjectReference {
		var kept []types.ManagedObjectReference
		for _, ref := range refs {
			if ref != req.Datastore {
				kept = append(kept, ref)
			}
		}
		return kept
	}
	// The host and its datastore system share the list.
	dss.Datastore = without(dss.Datastore)
	if host, ok := simulator.Map.Get(dss.Host.Self).(*simulator.HostSystem); ok {
		simulator.Map.WithLock(host, func() { host.Datastore = dss.Datastore })
		if host.Parent != nil {
			switch parent := simulator.Map.Get(*host.Parent).(type) {
			case *mo.ComputeResource:
				simulator.Map.WithLock(parent, func() { parent.Datastore = without(parent.Datastore) })
			case *simulator.ClusterComputeResource:
				simulator.Map.WithLock(parent, func() { parent.Datastore = without(parent.Datastore) })
			}
		}
	}
	if ds.Parent != nil {
		if folder, ok := simulator.Map.Get(*ds.Parent).(*simulator.Folder); ok {
			simulator.Map.WithLock(folder, func() { folder.ChildEntity = without(folder.ChildEntity) })
			if dc := datacenterOf(folder); dc != nil {
				simulator.Map.WithLock(dc, func() { dc.Datastore = without(dc.Datastore) })
			}
		}
	}
	simulator.Map.Remove(req.Datastore)
	if url := ds.Info.GetDatastoreInfo().Url; strings.HasPrefix(url, nasRoot()+string(filepath.Separator)) {
		_ = os.RemoveAll(url)
	}
	body.Res = &types.RemoveDatastoreResponse{}
	return body
}

// installFamily wraps the network and datastore systems of the model's
// hosts and gives the hosts of each distributed switch their proxy switch.
func installFamily() {
	for _, entity := range simulator.Map.All("HostSystem") {
		host, ok := entity.(*simulator.HostSystem)
		if !ok {
			continue
		}
		if ref := host.ConfigManager.NetworkSystem; ref != nil {
			if system, ok := simulator.Map.Get(*ref).(*simulator.HostNetworkSystem); ok {
				simulator.Map.Put(&networkSystem{*system})
			}
		}
		if ref := host.ConfigManager.DatastoreSystem; ref != nil {
			if system, ok := simulator.Map.Get(*ref).(*simulator.HostDatastoreSystem); ok {
				simulator.Map.Put(&datastoreSystem{*system})
			}
		}
	}
	for _, entity := range simulator.Map.All("DistributedVirtualSwitch") {
		dvs, ok := entity.(*simulator.DistributedVirtualSwitch)
		if !ok {
			continue
		}
		for _, member := range dvs.Summary.HostMember {
			host, ok := simulator.Map.Get(member).(*simulator.HostSystem)
			if !ok || host.Config == nil || host.Config.Network == nil {
				continue
			}
			network := host.Config.Network
			network.ProxySwitch = append(network.ProxySwitch, types.HostProxySwitch{
				DvsUuid: dvs.Uuid, DvsName: dvs.Name, Key: dvs.Uuid, NumPorts: 512, NumPortsAvailable: 500,
				Pnic: []string{"key-vim.host.PhysicalNic-vmnic1"},
			})
		}
	}
}

// serveFamilyCall answers the calls above that the simulator's handlers
// cannot: true when it did.
func serveFamilyCall(w http.ResponseWriter, r *http.Request, method string, body []byte, next http.Handler) bool {
	switch method {
	case "ReconfigureCluster_Task":
		reconfigureCluster(w, r, body, next)
		return true
	case "setCustomValue":
		// The simulator names the reply after its Go type, with a capital.
		serveRenamed(w, r, next, "SetCustomValueResponse", "setCustomValueResponse")
		return true
	case "AddCustomFieldDef":
		next.ServeHTTP(w, r)
		// The simulator takes the managed type for the field's type.
		if manager := customFieldsManager(); manager != nil {
			simulator.Map.WithLock(manager, func() {
				for i := range manager.Field {
					if !typed[manager.Field[i].Key] {
						manager.Field[i].Type = "string"
					}
				}
			})
		}
		return true
	}
	return false
}

// reconfigureCluster sends the request on as the ReconfigureComputeResource_Task
// of the same changes, so that the simulator's session check, locks and task
// apply, and names the reply after the method called.
func reconfigureCluster(w http.ResponseWriter, r *http.Request, body []byte, next http.Handler) {
	var envelope struct {
		Body struct {
			Req types.ReconfigureCluster_Task `xml:"ReconfigureCluster_Task"`
		} `xml:"Body"`
	}
	decoder := xml.NewDecoder(bytes.NewReader(body))
	decoder.TypeFunc = types.TypeFunc()
	if err := decoder.Decode(&envelope); err != nil {
		writeFault(w, "cannot read the request: "+err.Error(), &types.InvalidRequest{})
		return
	}
	req := envelope.Body.Req
	spec := &types.ClusterConfigSpecEx{
		DasVmConfigSpec: req.Spec.DasVmConfigSpec,
		DrsVmConfigSpec: req.Spec.DrsVmConfigSpec,
		RulesSpec:       req.Spec.RulesSpec,
	}
	out, err := xml.Marshal(soap.Envelope{Body: &methods.ReconfigureComputeResource_TaskBody{
		Req: &types.ReconfigureComputeResource_Task{This: req.This, Spec: spec, Modify: req.Modify},
	}})
	if err != nil {
		writeFault(w, "cannot write the request: "+err.Error(), &types.InvalidRequest{})
		return
	}
	forwarded := r.Clone(r.Context())
	forwarded.Body = io.NopCloser(bytes.NewReader(append([]byte(xml.Header), out...)))
	forwarded.ContentLength = int64(len(xml.Header) + len(out))
	forwarded.Header.Set("Content-Length", strconv.FormatInt(forwarded.ContentLength, 10))
	serveRenamed(w, forwarded, next, "ReconfigureComputeResource_TaskResponse", "ReconfigureCluster_TaskResponse")
}

// serveRenamed serves the request through the simulator and renames the
// reply's element `from` to `to`.
func serveRenamed(w http.ResponseWriter, r *http.Request, next http.Handler, from, to string) {
	recorder := httptest.NewRecorder()
	next.ServeHTTP(recorder, r)
	reply := bytes.ReplaceAll(recorder.Body.Bytes(), []byte("<"+from), []byte("<"+to))
	reply = bytes.ReplaceAll(reply, []byte("</"+from+">"), []byte("</"+to+">"))
	for name, values := range recorder.Header() {
		w.Header()[name] = values
	}
	w.Header().Set("Content-Length", strconv.Itoa(len(reply)))
	w.WriteHeader(recorder.Code)
	_, _ = w.Write(reply)
}
