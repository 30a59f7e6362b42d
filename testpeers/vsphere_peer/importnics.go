package main

import (
	"bytes"
	stdxml "encoding/xml"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"path"
	"reflect"
	"strconv"
	"strings"
	"sync"

	"github.com/vmware/govmomi/object"
	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// Imports and the machine calls the simulator lacks:
//
//	ImportVApp on a resource pool creates the machine as the simulator does
//	        and answers a lease of the peer's own: its "state" starts
//	        "ready" (or what /import/hold asked for), its "info" names the
//	        machine and lists one device address per disk, keyed as a host
//	        keys them ("/vm-N/VirtualLsiLogicController0:1": the controller's
//	        class, its bus and the disk's unit) with the host "*" in the
//	        address ("https://*/nfc/<lease>/<file>"). HttpNfcLeaseProgress
//	        sets "transferProgress", HttpNfcLeaseComplete makes the state
//	        "done", HttpNfcLeaseAbort "error" with the fault given (none
//	        without one).
//	PUT or POST /nfc/<lease>/<file> on the SOAP port takes an upload to a
//	        device address of a lease that is "ready" (404 otherwise) and
//	        counts its bytes.
//	Reload  on a machine answers nothing (ManagedObjectNotFound for an
//	        unknown one).
//
//	/import/hold?state=S[&fault=F][&message=T]   the next import's lease
//	        starts in state S (initializing, ready, done, error), with the
//	        fault F and localized message T as its "error" (state error)
//	/import/lease?state=S[&id=ID][&fault=F][&message=T]   changes the state
//	        (and error) of lease ID, the newest one when no id is given
//	/import/received?id=ID      the bytes uploaded to the lease so far
//	/import/newest              the id of the newest lease ("" when none)

type importLease struct {
	mo.HttpNfcLease

	mu       sync.Mutex
	files    map[string]bool
	received int64
}

var imports = struct {
	mu     sync.Mutex
	hold   *leaseChange
	leases map[string]*importLease
	newest string
}{leases: map[string]*importLease{}}

var leaseStates = map[string]types.HttpNfcLeaseState{
	"initializing": types.HttpNfcLeaseStateInitializing,
	"ready":        types.HttpNfcLeaseStateReady,
	"done":         types.HttpNfcLeaseStateDone,
	"error":        types.HttpNfcLeaseStateError,
}

type leaseChange struct {
	state types.HttpNfcLeaseState
	err   *types.LocalizedMethodFault
}

func readLeaseChange(r *http.Request) leaseChange {
	query := r.URL.Query()
	state, ok := leaseStates[query.Get("state")]
	if !ok {
		panic(badRequest{fmt.Sprintf("state %q is none of initializing, ready, done, error", query.Get("state"))})
	}
	change := leaseChange{state: state}
	if name := query.Get("fault"); name != "" {
		if state != types.HttpNfcLeaseStateError {
			panic(badRequest{"a fault needs state error"})
		}
		fault, err := newFault(name)
		if err != nil {
			panic(badRequest{err.Error()})
		}
		change.err = &types.LocalizedMethodFault{Fault: fault, LocalizedMessage: query.Get("message")}
	}
	return change
}

// apply changes the lease under its lock, which the simulator's calls on
// it and its property reads take too.
func (change leaseChange) apply(lease *importLease) {
	simulator.Map.WithLock(lease, func() {
		lease.State = change.state
		lease.Error = change.err
	})
}

func findImportLease(id string) *importLease {
	imports.mu.Lock()
	defer imports.mu.Unlock()
	if id == "" {
		id = imports.newest
	}
	return imports.leases[id]
}

func importControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/import/hold", func(r *http.Request) string {
		change := readLeaseChange(r)
		imports.mu.Lock()
		defer imports.mu.Unlock()
		imports.hold = &change
		return "ok"
	})
	handle("/import/lease", func(r *http.Request) string {
		change := readLeaseChange(r)
		lease := findImportLease(r.URL.Query().Get("id"))
		if lease == nil {
			panic(badRequest{"no such lease"})
		}
		change.apply(lease)
		return "ok"
	})
	handle("/import/received", func(r *http.Request) string {
		lease := findImportLease(required(r, "id"))
		if lease == nil {
			panic(badRequest{"no such lease"})
		}
		lease.mu.Lock()
		defer lease.mu.Unlock()
		return strconv.FormatInt(lease.received, 10)
	})
	handle("/import/newest", func(r *http.Request) string {
		imports.mu.Lock()
		defer imports.mu.Unlock()
		return imports.newest
	})
}

// installImports serves the upload addresses on the SOAP port.
func installImports(service *simulator.Service) {
	service.ServeMux.HandleFunc("/nfc/", serveUpload)
}

// ImportVApp lets the simulator create the machine, then answers a lease of
// the peer's own in place of the simulator's.
func (p *pool) ImportVApp(ctx *simulator.Context, req *types.ImportVApp) soap.HasFault {
	result := p.ResourcePool.ImportVApp(ctx, req)
	body, ok := result.(*methods.ImportVAppBody)
	if !ok || body.Fault_ != nil || body.Res == nil {
		return result
	}
	simulated, ok := ctx.Session.Get(body.Res.Returnval).(*simulator.HttpNfcLease)
	if !ok {
		return result
	}
	entity := simulated.Info.Entity
	ctx.Session.Remove(body.Res.Returnval)
	vm, ok := simulator.Map.Get(entity).(*simulator.VirtualMachine)
	if !ok {
		body.Fault_ = simulator.Fault("", &types.ManagedObjectNotFound{Obj: entity})
		body.Res = nil
		return body
	}
	lease := newImportLease(vm)
	body.Res.Returnval = lease.Self
	return body
}

func newImportLease(vm *simulator.VirtualMachine) *importLease {
	lease := &importLease{files: map[string]bool{}}
	lease.Self = types.ManagedObjectReference{Type: "HttpNfcLease", Value: ""}
	lease.State = types.HttpNfcLeaseStateReady
	imports.mu.Lock()
	hold := imports.hold
	imports.hold = nil
	imports.mu.Unlock()
	if hold != nil {
		lease.State = hold.state
		lease.Error = hold.err
	}
	simulator.Map.Put(lease)

	info := &types.HttpNfcLeaseInfo{Lease: lease.Self, Entity: vm.Self, LeaseTimeout: 300}
	simulator.Map.WithLock(vm, func() {
		devices := object.VirtualDeviceList(vm.Config.Hardware.Device)
		for _, device := range devices {
			disk, isDisk := device.(*types.VirtualDisk)
			if !isDisk || disk.UnitNumber == nil {
				continue
			}
			controller, ok := devices.FindByKey(disk.ControllerKey).(types.BaseVirtualController)
			if !ok {
				continue
			}
			position := fmt.Sprintf("%s%d:%d", reflect.TypeOf(controller).Elem().Name(),
				controller.GetVirtualController().BusNumber, *disk.UnitNumber)
			file := fmt.Sprintf("disk-%d.vmdk", len(info.DeviceUrl))
			lease.files[file] = true
			info.DeviceUrl = append(info.DeviceUrl, types.HttpNfcLeaseDeviceUrl{
				Key:       fmt.Sprintf("/%s/%s", vm.Self.Value, position),
				ImportKey: fmt.Sprintf("/%s/%s", vm.Name, position),
				Url:       (&url.URL{Scheme: "https", Host: "*", Path: path.Join("/nfc", lease.Self.Value, file)}).String(),
				Disk:      types.NewBool(true),
				TargetId:  file,
			})
			info.TotalDiskCapacityInKB += disk.CapacityInKB
		}
	})
	simulator.Map.WithLock(lease, func() { lease.Info = info })

	imports.mu.Lock()
	imports.leases[lease.Self.Value] = lease
	imports.newest = lease.Self.Value
	imports.mu.Unlock()
	return lease
}

// The simulator calls these with the lease's lock held.

func (l *importLease) HttpNfcLeaseProgress(req *types.HttpNfcLeaseProgress) soap.HasFault {
	l.TransferProgress = req.Percent
	return &methods.HttpNfcLeaseProgressBody{Res: new(types.HttpNfcLeaseProgressResponse)}
}

func (l *importLease) HttpNfcLeaseComplete(req *types.HttpNfcLeaseComplete) soap.HasFault {
	l.State = types.HttpNfcLeaseStateDone
	return &methods.HttpNfcLeaseCompleteBody{Res: new(types.HttpNfcLeaseCompleteResponse)}
}

func (l *importLease) HttpNfcLeaseAbort(req *types.HttpNfcLeaseAbort) soap.HasFault {
	l.State = types.HttpNfcLeaseStateError
	l.Error = req.Fault
	return &methods.HttpNfcLeaseAbortBody{Res: new(types.HttpNfcLeaseAbortResponse)}
}

// serveUpload takes an upload to /nfc/<lease>/<file> and counts its bytes.
func serveUpload(w http.ResponseWriter, r *http.Request) {
	parts := strings.Split(strings.TrimPrefix(r.URL.Path, "/nfc/"), "/")
	if r.Method != http.MethodPut && r.Method != http.MethodPost {
		w.WriteHeader(http.StatusMethodNotAllowed)
		return
	}
	if len(parts) != 2 {
		http.NotFound(w, r)
		return
	}
	lease := findImportLease(parts[0])
	if lease == nil || parts[0] == "" {
		http.NotFound(w, r)
		return
	}
	var state types.HttpNfcLeaseState
	simulator.Map.WithLock(lease, func() { state = lease.State })
	if state != types.HttpNfcLeaseStateReady || !lease.files[parts[1]] {
		http.NotFound(w, r)
		return
	}
	n, err := io.Copy(io.Discard, r.Body)
	lease.mu.Lock()
	lease.received += n
	lease.mu.Unlock()
	if err != nil {
		w.WriteHeader(http.StatusInternalServerError)
		return
	}
	w.WriteHeader(http.StatusOK)
}

// serveImportCall answers Reload; false leaves every other call to the
// simulator.
func serveImportCall(w http.ResponseWriter, method string, body []byte) bool {
	if method != "Reload" {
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
	if _, ok := simulator.Map.Get(this).(*simulator.VirtualMachine); !ok {
		writeFault(w, "", &types.ManagedObjectNotFound{Obj: this})
		return true
	}
	writeResponse(w, method, "")
	return true
}
