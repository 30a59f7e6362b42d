package main

import (
	"fmt"
	"io"
	"net/http"
	"strconv"
	"sync"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/types"
)

// The control port (plain HTTP on loopback; query parameters, answers are
// text: "ok", a number or a task id, or status 400 with the reason):
//
//	/fail?method=M&fault=F[&count=N][&task=ID][&message=T]
//	        the next N calls of M answer the vim25 fault F (any fault class
//	        the vim25 types know), its blocking task ID when the class has
//	        one (TaskInProgress), with the fault string T. NotAuthenticated
//	        also ends the caller's session, as an expired login would be.
//	/cut?method=M[&count=N]      the next N calls of M get no reply: the
//	        connection closes under them
//	/reply?method=M&status=S[&count=N]   (POST) the next N calls of M
//	        answer status S with the request's body as theirs (replies the
//	        simulator never writes: bad XML, a cut envelope, odd faults)
//	/delay?method=M&ms=D         every later call of M waits D milliseconds
//	        before it is served (0 ends it)
//	/task/hold?progress=P&state=S[&fault=F][&message=T]
//	        a new Task object whose info.progress and info.state are P and S
//	        (queued, running, success, error) until changed; with state
//	        error and a fault class F, info.error is that fault with the
//	        localized message T; answers the task's id
//	/task/set?id=ID&progress=P&state=S[&fault=F][&message=T]
//	        changes them
//	/calls?method=M             how many calls of M arrived
//	/connections                how many connections the SOAP port accepted
//	/reset                      forgets every fault, cut, reply and delay
//	/last?method=M              the body of the latest call of M (empty: none)
//
// M names a vim25 method ("Login", "RetrieveProperties"); "*" names them
// all. Faults, cuts and replies wait in the order they were given; a call
// takes the first one that names its method.

type actionKind int

const (
	actionFault actionKind = iota
	actionCut
	actionReply
)

type action struct {
	kind    actionKind
	method  string
	left    int
	fault   string
	task    string
	message string
	status  int
	body    []byte
}

type controls struct {
	entity types.ManagedObjectReference // what held tasks are about

	mu      sync.Mutex
	pending []*action
	delays  map[string]time.Duration
	calls   map[string]int
	// Connections the SOAP port accepted: a client that keeps its connection
	// between calls makes one for many calls.
	connections int
}

// connected counts a new connection of the SOAP port.
func (c *controls) connected() {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.connections++
}

func newControls(entity types.ManagedObjectReference) *controls {
	return &controls{entity: entity, delays: map[string]time.Duration{}, calls: map[string]int{}}
}

func names(rule, method string) bool {
	return rule == "*" || rule == method
}

// arrived counts a call and answers how long it is to wait.
func (c *controls) arrived(method string) time.Duration {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.calls[method]++
	return c.delays[method] + c.delays["*"]
}

// take answers the action that the call of `method` is to meet, or nil.
func (c *controls) take(method string) *action {
	c.mu.Lock()
	defer c.mu.Unlock()
	for i, a := range c.pending {
		if !names(a.method, method) {
			continue
		}
		taken := *a
		a.left--
		if a.left == 0 {
			c.pending = append(c.pending[:i], c.pending[i+1:]...)
		}
		return &taken
	}
	return nil
}

func (c *controls) add(a *action) {
	c.mu.Lock()
	defer c.mu.Unlock()
	c.pending = append(c.pending, a)
}

type badRequest struct{ reason string }

func (b badRequest) Error() string { return b.reason }

func required(r *http.Request, name string) string {
	value := r.URL.Query().Get(name)
	if value == "" {
		panic(badRequest{"missing " + name})
	}
	return value
}

// number reads an integer parameter; absent, it is `absent`.
func number(r *http.Request, name string, absent int) int {
	text := r.URL.Query().Get(name)
	if text == "" {
		return absent
	}
	value, err := strconv.Atoi(text)
	if err != nil {
		panic(badRequest{fmt.Sprintf("%s %q is no number", name, text)})
	}
	return value
}

func positive(r *http.Request, name string) int {
	value := number(r, name, 1)
	if value < 1 {
		panic(badRequest{name + " must be at least 1"})
	}
	return value
}

func (c *controls) mux() http.Handler {
	mux := http.NewServeMux()
	handle := func(path string, f func(r *http.Request) string) {
		mux.HandleFunc(path, func(w http.ResponseWriter, r *http.Request) {
			defer func() {
				if reason := recover(); reason != nil {
					bad, ok := reason.(badRequest)
					if !ok {
						panic(reason)
					}
					http.Error(w, bad.reason, http.StatusBadRequest)
				}
			}()
			_, _ = io.WriteString(w, f(r))
		})
	}
	handle("/fail", func(r *http.Request) string {
		a := &action{kind: actionFault, method: required(r, "method"), left: positive(r, "count"),
			fault: required(r, "fault"), task: r.URL.Query().Get("task")}
		if _, err := newFault(a.fault); err != nil {
			panic(badRequest{err.Error()})
		}
		a.message = simulatorTexts[a.fault]
		if r.URL.Query().Has("message") {
			a.message = r.URL.Query().Get("message")
		}
		c.add(a)
		return "ok"
	})
	handle("/cut", func(r *http.Request) string {
		c.add(&action{kind: actionCut, method: required(r, "method"), left: positive(r, "count")})
		return "ok"
	})
	handle("/reply", func(r *http.Request) string {
		a := &action{kind: actionReply, method: required(r, "method"), left: positive(r, "count"),
			status: number(r, "status", 0)}
		if a.status < 100 || a.status > 999 {
			panic(badRequest{"status must be an HTTP status"})
		}
		body, err := io.ReadAll(r.Body)
		if err != nil {
			panic(badRequest{"cannot read the body: " + err.Error()})
		}
		a.body = body
		c.add(a)
		return "ok"
	})
	handle("/delay", func(r *http.Request) string {
		method := required(r, "method")
		ms := number(r, "ms", -1)
		if ms < 0 {
			panic(badRequest{"ms must be 0 or more"})
		}
		c.mu.Lock()
		defer c.mu.Unlock()
		c.delays[method] = time.Duration(ms) * time.Millisecond
		return "ok"
	})
	handle("/task/hold", func(r *http.Request) string {
		change := readTaskChange(r)
		task := simulator.CreateTask(c.entity, "heldTask", nil)
		change.apply(task)
		return task.Self.Value
	})
	handle("/task/set", func(r *http.Request) string {
		id := required(r, "id")
		task, ok := simulator.Map.Get(types.ManagedObjectReference{Type: "Task", Value: id}).(*simulator.Task)
		if !ok {
			panic(badRequest{"no task " + id})
		}
		readTaskChange(r).apply(task)
		return "ok"
	})
	handle("/calls", func(r *http.Request) string {
		method := required(r, "method")
		c.mu.Lock()
		defer c.mu.Unlock()
		return strconv.Itoa(c.calls[method])
	})
	handle("/connections", func(r *http.Request) string {
		c.mu.Lock()
		defer c.mu.Unlock()
		return strconv.Itoa(c.connections)
	})
	hostControls(handle)
	machineControls(handle)
	guestControls(handle)
	diskControls(handle)
	storageControls(handle)
	viewControls(handle)
	vmopsControls(handle)
	clientControls(handle)
	familyControls(handle)
	createControls(handle)
	machinesControls(handle)
	importControls(handle)
	handle("/last", last.body)
	handle("/reset", func(r *http.Request) string {
		c.mu.Lock()
		defer c.mu.Unlock()
		c.pending = nil
		c.delays = map[string]time.Duration{}
		forgetTaskFaults()
		forgetCreation()
		return "ok"
	})
	return mux
}

var taskStates = map[string]types.TaskInfoState{
	"queued":  types.TaskInfoStateQueued,
	"running": types.TaskInfoStateRunning,
	"success": types.TaskInfoStateSuccess,
	"error":   types.TaskInfoStateError,
}

type taskChange struct {
	progress int32
	state    types.TaskInfoState
	err      interface{} // a LocalizedMethodFault, or nil for none
}

// readTaskChange reads progress, state and the optional fault and message.
func readTaskChange(r *http.Request) taskChange {
	query := r.URL.Query()
	state, ok := taskStates[query.Get("state")]
	if !ok {
		panic(badRequest{fmt.Sprintf("state %q is none of queued, running, success, error", query.Get("state"))})
	}
	progress := number(r, "progress", 0)
	if progress < 0 || progress > 100 {
		panic(badRequest{"progress must be 0 to 100"})
	}
	change := taskChange{progress: int32(progress), state: state}
	if name := query.Get("fault"); name != "" {
		if state != types.TaskInfoStateError {
			panic(badRequest{"a fault needs state error"})
		}
		fault, err := newFault(name)
		if err != nil {
			panic(badRequest{err.Error()})
		}
		change.err = types.LocalizedMethodFault{Fault: fault, LocalizedMessage: query.Get("message")}
	}
	return change
}

// apply changes the task's info as the simulator's own tasks change theirs,
// so that property reads and update calls both see it.
func (change taskChange) apply(task *simulator.Task) {
	simulator.Map.WithLock(task, func() {
		simulator.Map.Update(task, []types.PropertyChange{
			{Name: "info.progress", Val: change.progress},
			{Name: "info.state", Val: change.state},
			{Name: "info.error", Val: change.err},
		})
	})
}
