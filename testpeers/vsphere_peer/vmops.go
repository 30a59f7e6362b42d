package main

import (
	"bytes"
	stdxml "encoding/xml"
	"fmt"
	"net/http"
	"path"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// Machine operations the simulator lacks, and failed tasks on demand:
//
//	CreateScreenshot_Task   a task whose result is the datastore path of a
//	        new screenshot beside the machine's configuration file
//	        ("[ds] vm/vm-N.png"); a machine that is not powered on fails
//	        the task with InvalidPowerState
//	MoveIntoResourcePool    moves the listed machines into the pool or vApp
//	        (no task); an unknown pool or machine answers
//	        ManagedObjectNotFound
//
//	/taskfail?method=M&fault=F[&count=N]   the next N calls of M are
//	        accepted and answer a task of their own that fails with the
//	        vim25 fault F (the server's answer to a quiesce that did not
//	        work, or to a snapshot removed meanwhile); /reset forgets them

type taskFaults struct {
	mu      sync.Mutex
	pending []*action
}

var failedTasks = &taskFaults{}

// take answers the fault class the call of `method` is to end its task
// with, or "".
func (t *taskFaults) take(method string) string {
	t.mu.Lock()
	defer t.mu.Unlock()
	for i, a := range t.pending {
		if a.method != method {
			continue
		}
		a.left--
		if a.left == 0 {
			t.pending = append(t.pending[:i], t.pending[i+1:]...)
		}
		return a.fault
	}
	return ""
}

func vmopsControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/taskfail", func(r *http.Request) string {
		a := &action{method: required(r, "method"), left: positive(r, "count"), fault: required(r, "fault")}
		if _, err := newFault(a.fault); err != nil {
			panic(badRequest{err.Error()})
		}
		failedTasks.mu.Lock()
		defer failedTasks.mu.Unlock()
		failedTasks.pending = append(failedTasks.pending, a)
		return "ok"
	})
}

// forgetTaskFaults is part of /reset.
func forgetTaskFaults() {
	failedTasks.mu.Lock()
	defer failedTasks.mu.Unlock()
	failedTasks.pending = nil
}

// machineCall is what the two calls carry.
type machineCall struct {
	This struct {
		Type  string `xml:"type,attr"`
		Value string `xml:",chardata"`
	} `xml:"_this"`
	List []struct {
		Type  string `xml:"type,attr"`
		Value string `xml:",chardata"`
	} `xml:"list"`
}

// serveMachineCall answers the call when it is one of the two above or a
// call whose task is to fail; false leaves it to the simulator.
func serveMachineCall(w http.ResponseWriter, method string, body []byte) bool {
	fault := failedTasks.take(method)
	if fault == "" && method != "CreateScreenshot_Task" && method != "MoveIntoResourcePool" {
		return false
	}
	var c machineCall
	decoder := stdxml.NewDecoder(bytes.NewReader(body))
	for {
		token, err := decoder.Token()
		if err != nil {
			break
		}
		if start, isStart := token.(stdxml.StartElement); isStart && start.Name.Local == method {
			_ = decoder.DecodeElement(&c, &start)
			break
		}
	}
	this := types.ManagedObjectReference{Type: c.This.Type, Value: c.This.Value}
	if fault != "" {
		writeTask(w, method, failingTask(this, fault))
		return true
	}
	if method == "CreateScreenshot_Task" {
		vm, ok := simulator.Map.Get(this).(*simulator.VirtualMachine)
		if !ok {
			writeFault(w, "", &types.ManagedObjectNotFound{Obj: this})
			return true
		}
		writeTask(w, method, screenshotTask(vm))
		return true
	}
	var machines []*simulator.VirtualMachine
	for _, item := range c.List {
		ref := types.ManagedObjectReference{Type: item.Type, Value: item.Value}
		vm, ok := simulator.Map.Get(ref).(*simulator.VirtualMachine)
		if !ok {
			writeFault(w, "", &types.ManagedObjectNotFound{Obj: ref})
			return true
		}
		machines = append(machines, vm)
	}
	if !movePool(this, machines) {
		writeFault(w, "", &types.ManagedObjectNotFound{Obj: this})
		return true
	}
	writeResponse(w, method, "")
	return true
}

func writeResponse(w http.ResponseWriter, method, content string) {
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, `<?xml version="1.0" encoding="UTF-8"?>`+
		`<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" `+
		`xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">`+
		`<soapenv:Body><%sResponse xmlns="urn:vim25">%s</%sResponse></soapenv:Body></soapenv:Envelope>`,
		method, content, method)
}

func writeTask(w http.ResponseWriter, method string, task types.ManagedObjectReference) {
	writeResponse(w, method, fmt.Sprintf(`<returnval type="Task">%s</returnval>`, task.Value))
}

// failingTask runs a task about `entity` that ends with the fault class.
func failingTask(entity types.ManagedObjectReference, fault string) types.ManagedObjectReference {
	return simulator.CreateTask(entity, "failedTask", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		f, _ := newFault(fault)
		return nil, f
	}).Run()
}

// screenshotTask runs the screenshot of `vm`: a datastore path beside its
// configuration file, numbered per machine.
func screenshotTask(vm *simulator.VirtualMachine) types.ManagedObjectReference {
	return simulator.CreateTask(vm, "createScreenshot", func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
		var state types.VirtualMachinePowerState
		var config string
		simulator.Map.WithLock(vm, func() {
			state = vm.Runtime.PowerState
			config = vm.Config.Files.VmPathName
		})
		if state != types.VirtualMachinePowerStatePoweredOn {
			return nil, &types.InvalidPowerState{RequestedState: types.VirtualMachinePowerStatePoweredOn,
				ExistingState: state}
		}
		screenshots.mu.Lock()
		screenshots.count[vm.Self.Value]++
		n := screenshots.count[vm.Self.Value]
		screenshots.mu.Unlock()
		dir, file := path.Split(config)
		return fmt.Sprintf("%s%s-%d.png", dir, strings.TrimSuffix(file, path.Ext(file)), n), nil
	}).Run()
}

var screenshots = struct {
	mu    sync.Mutex
	count map[string]int
}{count: map[string]int{}}

// movePool makes `target` (a pool or vApp) the pool of each machine; false
// when there is no such pool.
func movePool(target types.ManagedObjectReference, machines []*simulator.VirtualMachine) bool {
	var entry *types.ManagedObjectReference
	var add func(vm types.ManagedObjectReference)
	object := simulator.Map.Get(target)
	if object == nil && target.Type == "ResourcePool" {
		// A vApp is a resource pool: the server finds it by that type too.
		object = simulator.Map.Get(types.ManagedObjectReference{Type: "VirtualApp", Value: target.Value})
	}
	switch p := object.(type) {
	case *pool:
		entry = &p.Self
		add = func(vm types.ManagedObjectReference) {
			simulator.Map.WithLock(p, func() { p.Vm = append(p.Vm, vm) })
		}
	case *vApp:
		entry = &p.Self
		add = func(vm types.ManagedObjectReference) {
			simulator.Map.WithLock(p, func() { p.Vm = append(p.Vm, vm) })
		}
	default:
		return false
	}
	for _, vm := range machines {
		var old *types.ManagedObjectReference
		simulator.Map.WithLock(vm, func() { old = vm.ResourcePool })
		if old != nil {
			removeFromPool(*old, vm.Self)
		}
		add(vm.Self)
		moved := *entry
		simulator.Map.WithLock(vm, func() { vm.ResourcePool = &moved })
	}
	return true
}

func removeFromPool(ref, vm types.ManagedObjectReference) {
	drop := func(list []types.ManagedObjectReference) []types.ManagedObjectReference {
		var kept []types.ManagedObjectReference
		for _, item := range list {
			if item != vm {
				kept = append(kept, item)
			}
		}
		return kept
	}
	switch p := simulator.Map.Get(ref).(type) {
	case *pool:
		simulator.Map.WithLock(p, func() { p.Vm = drop(p.Vm) })
	case *vApp:
		simulator.Map.WithLock(p, func() { p.Vm = drop(p.Vm) })
	}
}
