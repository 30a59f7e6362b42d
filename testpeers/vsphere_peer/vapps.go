package main

import (
	"net/http"
	"os"
	"path"
	"path/filepath"
	"reflect"
	"strings"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// pool and vApp are the simulator's resource pools and vApps with the calls
// it lacks: RegisterChildVM_Task, PowerOnVApp_Task, PowerOffVApp_Task and
// UpdateVAppConfig, and a CreateVApp that keeps the whole configuration (the
// simulator's keeps only the products). They embed the simulator's types by
// value, as the property collector reads the first embedded managed type.
type pool struct {
	simulator.ResourcePool
}

type vApp struct {
	simulator.VirtualApp
}

// wrapper replaces every pool and vApp that the simulator puts into its
// registry by one of the types above.
type wrapper struct{}

func (wrapper) Reference() types.ManagedObjectReference {
	return types.ManagedObjectReference{Type: "VspherePeerWrapper", Value: "pools"}
}

func (wrapper) PutObject(item mo.Reference) {
	switch original := item.(type) {
	case *simulator.ResourcePool:
		simulator.Map.Put(&pool{*original})
	case *simulator.VirtualApp:
		simulator.Map.Put(&vApp{*original})
	}
}

func (wrapper) UpdateObject(mo.Reference, []types.PropertyChange) {}
func (wrapper) RemoveObject(types.ManagedObjectReference)         {}

// installPools wraps the pools and vApps of the model and those made later.
func installPools() {
	for _, kind := range []string{"ResourcePool", "VirtualApp"} {
		for _, entity := range simulator.Map.All(kind) {
			wrapper{}.PutObject(entity)
		}
	}
	simulator.Map.AddHandler(wrapper{})
}

// datacenterOf walks up from an entity to its datacenter.
func datacenterOf(entity mo.Entity) *simulator.Datacenter {
	for entity != nil {
		if dc, ok := entity.(*simulator.Datacenter); ok {
			return dc
		}
		parent := entity.Entity().Parent
		if parent == nil {
			return nil
		}
		next, _ := simulator.Map.Get(*parent).(mo.Entity)
		entity = next
	}
	return nil
}

// registerChild registers the machine at req.Path into req.This through
// the folder's RegisterVM_Task and answers that task.
func registerChild(ctx *simulator.Context, folderRef types.ManagedObjectReference,
	req *types.RegisterChildVM_Task) (types.ManagedObjectReference, *soap.Fault) {
	folder, ok := simulator.Map.Get(folderRef).(*simulator.Folder)
	if !ok {
		return types.ManagedObjectReference{}, simulator.Fault("no machine folder", &types.ManagedObjectNotFound{Obj: folderRef})
	}
	res := folder.RegisterVMTask(ctx, &types.RegisterVM_Task{
		This: folder.Self, Path: req.Path, Name: req.Name, Pool: &req.This, Host: req.Host,
	})
	ref := res.(*methods.RegisterVM_TaskBody).Res.Returnval
	if task, ok := simulator.Map.Get(ref).(*simulator.Task); ok && task.Info.State == types.TaskInfoStateSuccess {
		completed(task)
	}
	return ref, nil
}

// completed shows a finished task at 100 percent, as a server's finished
// tasks are (the simulator leaves their progress unset).
func completed(task *simulator.Task) {
	simulator.Map.WithLock(task, func() {
		simulator.Map.Update(task, []types.PropertyChange{{Name: "info.progress", Val: int32(100)}})
	})
}

func (p *pool) RegisterChildVMTask(ctx *simulator.Context, req *types.RegisterChildVM_Task) soap.HasFault {
	body := &methods.RegisterChildVM_TaskBody{}
	dc := datacenterOf(p)
	if dc == nil {
		body.Fault_ = simulator.Fault("no datacenter", &types.NotSupported{})
		return body
	}
	task, fault := registerChild(ctx, dc.VmFolder, req)
	if fault != nil {
		body.Fault_ = fault
		return body
	}
	body.Res = &types.RegisterChildVM_TaskResponse{Returnval: task}
	return body
}

func (a *vApp) RegisterChildVMTask(ctx *simulator.Context, req *types.RegisterChildVM_Task) soap.HasFault {
	body := &methods.RegisterChildVM_TaskBody{}
	if a.ParentFolder == nil {
		body.Fault_ = simulator.Fault("no parent folder", &types.NotSupported{})
		return body
	}
	taskRef, fault := registerChild(ctx, *a.ParentFolder, req)
	if fault != nil {
		body.Fault_ = fault
		return body
	}
	// The simulator adds a new machine to vApps of its own type only.
	if task, ok := simulator.Map.Get(taskRef).(*simulator.Task); ok {
		if vm, ok := task.Info.Result.(types.ManagedObjectReference); ok {
			a.Vm = append(a.Vm, vm)
		}
	}
	body.Res = &types.RegisterChildVM_TaskResponse{Returnval: taskRef}
	return body
}

// CreateVApp makes the vApp as the simulator does, then applies the parts of
// the configuration that the simulator drops (properties, IP assignment,
// entity settings).
func (p *pool) CreateVApp(req *types.CreateVApp) soap.HasFault {
	res := p.ResourcePool.CreateVApp(req)
	created, ok := res.(*methods.CreateVAppBody)
	if !ok || created.Res == nil {
		return res
	}
	if child, ok := simulator.Map.Get(created.Res.Returnval).(*vApp); ok {
		spec := req.ConfigSpec
		spec.Product = nil // the simulator took them
		if fault := child.apply(&spec); fault != nil {
			return &methods.CreateVAppBody{Fault_: simulator.Fault("", fault)}
		}
	}
	return res
}

func (a *vApp) CreateVApp(req *types.CreateVApp) soap.HasFault {
	return (&pool{simulator.ResourcePool{ResourcePool: a.ResourcePool}}).CreateVApp(req)
}

// apply changes the vApp configuration by `spec`: products and properties
// by their array operations (a key added twice, or edited or removed
// without being there, is InvalidArgument), entity settings by machine (a
// machine outside the vApp is InvalidArgument).
func (a *vApp) apply(spec *types.VAppConfigSpec) types.BaseMethodFault {
	config := types.VAppConfigInfo{}
	if a.VAppConfig != nil {
		config = *a.VAppConfig
	}
	config.Product = append([]types.VAppProductInfo(nil), config.Product...)
	config.Property = append([]types.VAppPropertyInfo(nil), config.Property...)
	config.EntityConfig = append([]types.VAppEntityConfigInfo(nil), config.EntityConfig...)
	if spec.Annotation != "" {
		config.Annotation = spec.Annotation
	}
	if spec.IpAssignment != nil {
		config.IpAssignment = *spec.IpAssignment
	}
	for _, product := range spec.Product {
		key, info := int32(0), product.Info
		if product.Operation == types.ArrayUpdateOperationRemove {
			key, _ = product.RemoveKey.(int32)
		} else if info != nil {
			key = info.Key
		} else {
			return &types.InvalidArgument{InvalidProperty: "product.info"}
		}
		at := -1
		for i := range config.Product {
			if config.Product[i].Key == key {
				at = i
			}
		}
		switch {
		case product.Operation == types.ArrayUpdateOperationAdd && at < 0:
			config.Product = append(config.Product, *info)
		case product.Operation == types.ArrayUpdateOperationEdit && at >= 0:
			config.Product[at] = *info
		case product.Operation == types.ArrayUpdateOperationRemove && at >= 0:
			config.Product = append(config.Product[:at], config.Product[at+1:]...)
		default:
			return &types.InvalidArgument{InvalidProperty: "product.key"}
		}
	}
	for _, property := range spec.Property {
		key, info := int32(0), property.Info
		if property.Operation == types.ArrayUpdateOperationRemove {
			key, _ = property.RemoveKey.(int32)
		} else if info != nil {
			key = info.Key
		} else {
			return &types.InvalidArgument{InvalidProperty: "property.info"}
		}
		at := -1
		for i := range config.Property {
			if config.Property[i].Key == key {
				at = i
			}
		}
		switch {
		case property.Operation == types.ArrayUpdateOperationAdd && at < 0:
			config.Property = append(config.Property, *info)
		case property.Operation == types.ArrayUpdateOperationEdit && at >= 0:
			config.Property[at] = *info
		case property.Operation == types.ArrayUpdateOperationRemove && at >= 0:
			config.Property = append(config.Property[:at], config.Property[at+1:]...)
		default:
			return &types.InvalidArgument{InvalidProperty: "property.key"}
		}
	}
	for _, entity := range spec.EntityConfig {
		if entity.Key == nil || !a.holds(*entity.Key) {
			return &types.InvalidArgument{InvalidProperty: "entityConfig.key"}
		}
		replaced := false
		for i := range config.EntityConfig {
			if k := config.EntityConfig[i].Key; k != nil && *k == *entity.Key {
				config.EntityConfig[i] = entity
				replaced = true
			}
		}
		if !replaced {
			config.EntityConfig = append(config.EntityConfig, entity)
		}
	}
	simulator.Map.Update(a, []types.PropertyChange{{Name: "vAppConfig", Val: &config}})
	return nil
}

func (a *vApp) holds(vm types.ManagedObjectReference) bool {
	for _, member := range a.Vm {
		if member == vm {
			return true
		}
	}
	return false
}

func (a *vApp) UpdateVAppConfig(req *types.UpdateVAppConfig) soap.HasFault {
	body := &methods.UpdateVAppConfigBody{}
	if fault := a.apply(&req.Spec); fault != nil {
		body.Fault_ = simulator.Fault("", fault)
		return body
	}
	body.Res = &types.UpdateVAppConfigResponse{}
	return body
}

// power sets every member machine's power state in a task on the vApp.
func (a *vApp) power(name string, state types.VirtualMachinePowerState) types.ManagedObjectReference {
	members := append([]types.ManagedObjectReference(nil), a.Vm...)
	task := simulator.CreateTask(a, name, func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		for _, ref := range members {
			vm, ok := simulator.Map.Get(ref).(*simulator.VirtualMachine)
			if !ok {
				continue
			}
			simulator.Map.WithLock(vm, func() {
				simulator.Map.Update(vm, []types.PropertyChange{
					{Name: "runtime.powerState", Val: state},
					{Name: "summary.runtime.powerState", Val: state},
				})
			})
		}
		return nil, nil
	})
	ref := task.Run()
	completed(task)
	return ref
}

func (a *vApp) PowerOnVAppTask(req *types.PowerOnVApp_Task) soap.HasFault {
	return &methods.PowerOnVApp_TaskBody{
		Res: &types.PowerOnVApp_TaskResponse{Returnval: a.power("powerOn", types.VirtualMachinePowerStatePoweredOn)},
	}
}

func (a *vApp) PowerOffVAppTask(req *types.PowerOffVApp_Task) soap.HasFault {
	return &methods.PowerOffVApp_TaskBody{
		Res: &types.PowerOffVApp_TaskResponse{Returnval: a.power("powerOff", types.VirtualMachinePowerStatePoweredOff)},
	}
}

// machineControls adds the control
//
//	/datastore/file?ds=NAME&path=P   an empty file at P in the datastore
//	        NAME (a machine's configuration that nothing has registered,
//	        say); answers its datastore path "[NAME] P"
//
// P is taken relative to the datastore's folder and cannot leave it.
func machineControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/datastore/file", func(r *http.Request) string {
		name := required(r, "ds")
		clean := strings.TrimPrefix(path.Clean("/"+required(r, "path")), "/")
		if clean == "" {
			panic(badRequest{"path names no file"})
		}
		for _, entity := range simulator.Map.All("Datastore") {
			ds, ok := entity.(mo.Entity)
			if !ok || ds.Entity().Name != name {
				continue
			}
			// Read through reflection, so that a datastore type that embeds
			// the simulator's serves as well.
			info, ok := reflect.ValueOf(entity).Elem().FieldByName("Info").Interface().(types.BaseDatastoreInfo)
			if !ok {
				break
			}
			file := filepath.Join(info.GetDatastoreInfo().Url, filepath.FromSlash(clean))
			if err := os.MkdirAll(filepath.Dir(file), 0o755); err != nil {
				panic(badRequest{err.Error()})
			}
			if err := os.WriteFile(file, nil, 0o644); err != nil {
				panic(badRequest{err.Error()})
			}
			return "[" + name + "] " + clean
		}
		panic(badRequest{"no datastore " + name})
	})
}

// A vCenter takes a vApp under the name of its kind's base, ("ResourcePool",
// id), as the start of a property read; the simulator's registry knows it
// only as ("VirtualApp", id). The collector's reads name such a start object
// as the registry does (and the reply names it as a vCenter's does).
func startAsRegistered(specs []types.PropertyFilterSpec) {
	for i := range specs {
		for j := range specs[i].ObjectSet {
			ref := &specs[i].ObjectSet[j].Obj
			if ref.Type != "ResourcePool" || simulator.Map.Get(*ref) != nil {
				continue
			}
			app := types.ManagedObjectReference{Type: "VirtualApp", Value: ref.Value}
			if simulator.Map.Get(app) != nil {
				*ref = app
			}
		}
	}
}

func (c *collector) RetrieveProperties(ctx *simulator.Context, req *types.RetrieveProperties) soap.HasFault {
	startAsRegistered(req.SpecSet)
	return c.PropertyCollector.RetrieveProperties(ctx, req)
}

func (c *collector) RetrievePropertiesEx(ctx *simulator.Context, req *types.RetrievePropertiesEx) soap.HasFault {
	startAsRegistered(req.SpecSet)
	return c.PropertyCollector.RetrievePropertiesEx(ctx, req)
}
