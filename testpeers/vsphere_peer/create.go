package main

import (
	"bytes"
	"flag"
	"fmt"
	"io"
	"net/http"
	"net/http/httptest"
	"regexp"
	"strconv"
	"strings"
	"sync"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
	"github.com/vmware/govmomi/vim25/xml"
)

// Creation of machines the simulator lacks:
//
//	-pods N   datastore clusters per datacenter (vcenter; the model's own
//	          count when not given)
//
//	CreateChildVM_Task  on a resource pool: the machine is made in the
//	        machine folder of the pool's datacenter, in that pool
//	RecommendDatastores ("create")  one recommendation per rating set with
//	        /create/ratings (default: one rated 1), keyed "1", "2", ... in
//	        order, the n-th placing the machine on the n-th datastore of
//	        the pod's datacenter (round robin); or the DRS fault set with
//	        /create/drsfault
//	ApplyStorageDrsRecommendation_Task   creates the machine of the
//	        recommendation (CreateVM_Task on the datastore it names); the
//	        task's result is an ApplyStorageRecommendationResult
//
//	/create/ratings?values=R1,R2,...   ratings of the next answers (empty:
//	        no recommendation)
//	/create/drsfault?reason=T[&fault=F]   the next answers carry a DRS
//	        fault with reason T and, with F, one machine's fault of class F
//	/create/disabled?pool=ID&methods=M1,M2   the pool's disabledMethod
//	/reset forgets ratings and faults
var pods = -1

func addCreateFlags(flags *flag.FlagSet) {
	flags.IntVar(&pods, "pods", -1, "datastore clusters per datacenter (vcenter)")
}

// applyCreateOptions sets the model's counts from the options above.
func applyCreateOptions(model *simulator.Model) {
	if pods >= 0 {
		model.Pod = pods
	}
}

type placement struct {
	// The request's envelope around its body and the configuration as the
	// client wrote it: the simulator reads both as it reads any request.
	head      string
	config    string
	tail      string
	pool      *types.ManagedObjectReference
	host      *types.ManagedObjectReference
	folder    *types.ManagedObjectReference
	datastore string
}

var creation = struct {
	mu         sync.Mutex
	ratings    []int32
	ratingsSet bool
	drsReason  string
	drsFault   string
	placements map[string]placement
}{placements: map[string]placement{}}

func forgetCreation() {
	creation.mu.Lock()
	defer creation.mu.Unlock()
	creation.ratings = nil
	creation.ratingsSet = false
	creation.drsReason = ""
	creation.drsFault = ""
}

func createControls(handle func(path string, f func(r *http.Request) string)) {
	handle("/create/ratings", func(r *http.Request) string {
		var ratings []int32
		if text := r.URL.Query().Get("values"); text != "" {
			for _, part := range strings.Split(text, ",") {
				value, err := strconv.Atoi(part)
				if err != nil {
					panic(badRequest{"rating " + part + " is no number"})
				}
				ratings = append(ratings, int32(value))
			}
		}
		creation.mu.Lock()
		defer creation.mu.Unlock()
		creation.ratings = ratings
		creation.ratingsSet = true
		return "ok"
	})
	handle("/create/drsfault", func(r *http.Request) string {
		fault := r.URL.Query().Get("fault")
		if fault != "" {
			if _, err := newFault(fault); err != nil {
				panic(badRequest{err.Error()})
			}
		}
		creation.mu.Lock()
		defer creation.mu.Unlock()
		creation.drsReason = required(r, "reason")
		creation.drsFault = fault
		return "ok"
	})
	handle("/create/disabled", func(r *http.Request) string {
		ref := types.ManagedObjectReference{Type: "ResourcePool", Value: required(r, "pool")}
		p, ok := simulator.Map.Get(ref).(*pool)
		if !ok {
			panic(badRequest{"no pool " + ref.Value})
		}
		list := []string{}
		if text := r.URL.Query().Get("methods"); text != "" {
			list = strings.Split(text, ",")
		}
		simulator.Map.WithLock(p, func() { p.DisabledMethod = list })
		return "ok"
	})
}

// CreateChildVMTask makes the machine in the machine folder of the pool's
// datacenter, in this pool.
func (p *pool) CreateChildVMTask(ctx *simulator.Context, req *types.CreateChildVM_Task) soap.HasFault {
	body := &methods.CreateChildVM_TaskBody{}
	dc := datacenterOf(p)
	if dc == nil {
		body.Fault_ = simulator.Fault("no datacenter", &types.NotSupported{})
		return body
	}
	folder, ok := simulator.Map.Get(dc.VmFolder).(*simulator.Folder)
	if !ok {
		body.Fault_ = simulator.Fault("no machine folder", &types.ManagedObjectNotFound{Obj: dc.VmFolder})
		return body
	}
	res := folder.CreateVMTask(ctx, &types.CreateVM_Task{This: folder.Self, Config: req.Config, Host: req.Host, Pool: p.Self})
	body.Res = &types.CreateChildVM_TaskResponse{Returnval: res.(*methods.CreateVM_TaskBody).Res.Returnval}
	return body
}

// serveCreateCall answers RecommendDatastores and
// ApplyStorageDrsRecommendation_Task; false leaves the call to the others.
func serveCreateCall(w http.ResponseWriter, r *http.Request, method string, body []byte, next http.Handler) bool {
	switch method {
	case "RecommendDatastores":
		var envelope struct {
			Body struct {
				Req types.RecommendDatastores `xml:"RecommendDatastores"`
			} `xml:"Body"`
		}
		if !decodeRequest(w, body, &envelope) {
			return true
		}
		recommendDatastores(w, &envelope.Body.Req, string(body))
		return true
	case "ApplyStorageDrsRecommendation_Task":
		var envelope struct {
			Body struct {
				Req types.ApplyStorageDrsRecommendation_Task `xml:"ApplyStorageDrsRecommendation_Task"`
			} `xml:"Body"`
		}
		if !decodeRequest(w, body, &envelope) {
			return true
		}
		func() {
			// A fault the test can read, not a cut connection.
			defer func() {
				if reason := recover(); reason != nil {
					writeFault(w, fmt.Sprint("apply: ", reason), &types.InvalidRequest{})
				}
			}()
			applyRecommendation(w, r, &envelope.Body.Req, next)
		}()
		return true
	}
	return false
}

func decodeRequest(w http.ResponseWriter, body []byte, envelope interface{}) bool {
	decoder := xml.NewDecoder(bytes.NewReader(body))
	decoder.TypeFunc = types.TypeFunc()
	if err := decoder.Decode(envelope); err != nil {
		writeFault(w, "cannot read the request: "+err.Error(), &types.InvalidRequest{})
		return false
	}
	return true
}

// writeReturnval answers `method` with `value` as its returnval.
func writeReturnval(w http.ResponseWriter, method string, value interface{}) {
	var out bytes.Buffer
	encoder := xml.NewEncoder(&out)
	if err := encoder.EncodeElement(value, xml.StartElement{Name: xml.Name{Local: "returnval"}}); err != nil {
		writeFault(w, "cannot write the reply: "+err.Error(), &types.InvalidRequest{})
		return
	}
	_ = encoder.Flush()
	writeResponse(w, method, out.String())
}

var (
	configPattern = regexp.MustCompile(`(?s)<((?:[\w.-]+:)?)configSpec>(.*)</(?:[\w.-]+:)?configSpec>`)
	bodyPattern   = regexp.MustCompile(`(?s)^(.*<(?:[\w.-]+:)?Body[^>]*>).*(</(?:[\w.-]+:)?Body>.*)$`)
	pathPattern   = regexp.MustCompile(`(<(?:[\w.-]+:)?(?:vmPathName|fileName)>)\[[^\]]*\]`)
)

func recommendDatastores(w http.ResponseWriter, req *types.RecommendDatastores, raw string) {
	spec := req.StorageSpec
	invalid := func(property string) {
		writeFault(w, "invalid "+property, &types.InvalidArgument{InvalidProperty: property})
	}
	if spec.Type != string(types.StoragePlacementSpecPlacementTypeCreate) {
		invalid("storageSpec.type")
		return
	}
	if spec.ConfigSpec == nil || spec.ResourcePool == nil {
		invalid("storageSpec.configSpec")
		return
	}
	podRef := spec.PodSelectionSpec.StoragePod
	if podRef == nil {
		invalid("podSelectionSpec.storagePod")
		return
	}
	pod, ok := simulator.Map.Get(*podRef).(*simulator.StoragePod)
	if !ok {
		invalid("podSelectionSpec.storagePod")
		return
	}
	// Every disk to place must be a new one (a temporary negative key).
	for _, config := range spec.PodSelectionSpec.InitialVmConfig {
		for _, disk := range config.Disk {
			if disk.DiskId >= 0 {
				invalid("podSelectionSpec.initialVmConfig.disk")
				return
			}
		}
	}
	var datastores []string
	if dc := datacenterOf(pod); dc != nil {
		for _, ref := range dc.Datastore {
			if ds, ok := simulator.Map.Get(ref).(*simulator.Datastore); ok {
				datastores = append(datastores, ds.Name)
			}
		}
	}
	if len(datastores) == 0 {
		invalid("podSelectionSpec.storagePod")
		return
	}

	config := configPattern.FindStringSubmatch(raw)
	envelope := bodyPattern.FindStringSubmatch(raw)
	if config == nil || envelope == nil {
		invalid("storageSpec.configSpec")
		return
	}

	creation.mu.Lock()
	defer creation.mu.Unlock()
	result := types.StoragePlacementResult{}
	if creation.drsReason != "" {
		faults := &types.ClusterDrsFaults{Reason: creation.drsReason}
		if creation.drsFault != "" {
			fault, _ := newFault(creation.drsFault)
			faults.FaultsByVm = []types.BaseClusterDrsFaultsFaultsByVm{&types.ClusterDrsFaultsFaultsByVm{
				Fault: []types.LocalizedMethodFault{{Fault: fault, LocalizedMessage: creation.drsFault}},
			}}
		}
		result.DrsFault = faults
	}
	ratings := creation.ratings
	if !creation.ratingsSet {
		ratings = []int32{1}
	}
	creation.placements = map[string]placement{}
	for i, rating := range ratings {
		key := strconv.Itoa(i + 1)
		datastore := datastores[i%len(datastores)]
		creation.placements[key] = placement{head: envelope[1], config: config[2], tail: envelope[2],
			pool: spec.ResourcePool, host: spec.Host, folder: spec.Folder, datastore: datastore}
		result.Recommendations = append(result.Recommendations, types.ClusterRecommendation{
			Key: key, Type: "V1", Rating: rating, Reason: "storagePlacement",
			ReasonText: "Satisfy storage initial placement requests", Target: &pod.Self,
		})
	}
	writeReturnval(w, "RecommendDatastores", result)
}

// onDatastore puts a path without a datastore ("[]", "[pod]") on `name`.
func onDatastore(path, name string) string {
	if !strings.HasPrefix(path, "[") {
		return "[" + name + "]"
	}
	end := strings.Index(path, "]")
	if end < 0 {
		return "[" + name + "]"
	}
	return "[" + name + "]" + path[end+1:]
}

func applyRecommendation(w http.ResponseWriter, r *http.Request, req *types.ApplyStorageDrsRecommendation_Task,
	next http.Handler) {
	creation.mu.Lock()
	var chosen placement
	found := false
	if len(req.Key) == 1 {
		chosen, found = creation.placements[req.Key[0]]
	}
	creation.mu.Unlock()
	if !found || chosen.folder == nil || chosen.pool == nil {
		writeFault(w, "", &types.InvalidArgument{InvalidProperty: "key"})
		return
	}
	// The machine is made by the simulator's own CreateVM_Task, under the
	// caller's session, with its files on the chosen datastore.
	config := pathPattern.ReplaceAllString(chosen.config, "${1}["+chosen.datastore+"]")
	ref := func(name string, ref *types.ManagedObjectReference) string {
		if ref == nil {
			return ""
		}
		return fmt.Sprintf(`<%s type="%s">%s</%s>`, name, ref.Type, ref.Value, name)
	}
	request := chosen.head + `<CreateVM_Task xmlns="urn:vim25">` + ref("_this", chosen.folder) +
		"<config>" + config + "</config>" + ref("pool", chosen.pool) + ref("host", chosen.host) +
		"</CreateVM_Task>" + chosen.tail
	out := []byte(request)
	forwarded := r.Clone(r.Context())
	forwarded.Body = io.NopCloser(bytes.NewReader(out))
	forwarded.ContentLength = int64(len(out))
	forwarded.Header.Set("Content-Length", strconv.FormatInt(forwarded.ContentLength, 10))
	recorder := httptest.NewRecorder()
	next.ServeHTTP(recorder, forwarded)
	var reply struct {
		Body struct {
			Res struct {
				Returnval types.ManagedObjectReference `xml:"returnval"`
			} `xml:"CreateVM_TaskResponse"`
		} `xml:"Body"`
	}
	if recorder.Code != http.StatusOK || xml.Unmarshal(recorder.Body.Bytes(), &reply) != nil ||
		reply.Body.Res.Returnval.Value == "" {
		// The simulator's refusal goes to the caller as it is.
		for name, values := range recorder.Header() {
			w.Header()[name] = values
		}
		w.WriteHeader(recorder.Code)
		_, _ = w.Write(recorder.Body.Bytes())
		return
	}
	created, _ := simulator.Map.Get(reply.Body.Res.Returnval).(*simulator.Task)
	task := simulator.CreateTask(req.This, "applyStorageDrsRecommendation",
		func(*simulator.Task) (types.AnyType, types.BaseMethodFault) {
			if created == nil {
				return nil, &types.ManagedObjectNotFound{Obj: reply.Body.Res.Returnval}
			}
			var info types.TaskInfo
			simulator.Map.WithLock(created, func() { info = created.Info })
			if info.Error != nil {
				return nil, info.Error.Fault
			}
			vm, ok := info.Result.(types.ManagedObjectReference)
			if !ok {
				return nil, &types.InvalidState{}
			}
			return types.ApplyStorageRecommendationResult{Vm: &vm}, nil
		})
	writeTask(w, "ApplyStorageDrsRecommendation_Task", task.Run())
}
