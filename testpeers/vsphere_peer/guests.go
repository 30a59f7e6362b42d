package main

import (
	"crypto/rand"
	"encoding/hex"
	"errors"
	"fmt"
	"io"
	"io/fs"
	"net/http"
	"net/url"
	"os"
	"path"
	"path/filepath"
	"reflect"
	"regexp"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/methods"
	"github.com/vmware/govmomi/vim25/mo"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// Guest operations over a guest of each machine, made on first use: a
// temporary folder that is the guest's file tree (POSIX paths, "/" its top;
// no path leaves it), an environment, a process table whose processes run
// until the test ends them, and one guest user. The server's guest
// operations manager gains an auth manager (ValidateCredentialsInGuest), and
// its file and process managers answer the guest calls the simulator lacks;
// the transfer calls hand out addresses under /guestFile on the SOAP port,
// with "*" for the host name and the SOAP port after it on an ESX host (as
// such a host writes them: "https://*:443/guestFile?id=...") and the peer's
// own address on a vCenter. Every call checks that the machine
// exists, that its tools run and that the credentials are the guest user's.
//
// Controls:
//
//	/guest/state?vm=ID[&tools=true|false][&user=U&password=P]
//	        the guest's tools running or not, and its one user
//	/guest/process?vm=ID&pid=N&exit=C    process N ends with exit code C
//	/guest/process?vm=ID&pid=N&gone=true the guest forgets process N, as it
//	        does a process that ended long ago
const (
	defaultGuestUser     = "guest"
	defaultGuestPassword = "guest-password"
	// The page size when a listing names none.
	defaultListPage = 50
	guestFilePath   = "/guestFile"
)

type guestProcess struct {
	info processInfo
}

// processInfo is GuestProcessInfo with an exit code that can be 0: the
// vim25 type of the simulator leaves out a zero exit code.
type processInfo struct {
	Name      string     `xml:"name"`
	Pid       int64      `xml:"pid"`
	Owner     string     `xml:"owner"`
	CmdLine   string     `xml:"cmdLine"`
	StartTime time.Time  `xml:"startTime"`
	EndTime   *time.Time `xml:"endTime,omitempty"`
	ExitCode  *int32     `xml:"exitCode,omitempty"`
}

// ListProcessesInGuestResponse is named as its element: the simulator
// names a reply after the type of its result.
type ListProcessesInGuestResponse struct {
	Returnval []processInfo `xml:"returnval,omitempty"`
}

type listProcessesBody struct {
	Req    *types.ListProcessesInGuest   `xml:"urn:vim25 ListProcessesInGuest,omitempty"`
	Res    *ListProcessesInGuestResponse `xml:"ListProcessesInGuestResponse,omitempty"`
	Fault_ *soap.Fault                   `xml:"http://schemas.xmlsoap.org/soap/envelope/ Fault,omitempty"`
}

func (b *listProcessesBody) Fault() *soap.Fault { return b.Fault_ }

type guest struct {
	root      string
	user      string
	password  string
	tools     bool
	env       []string
	processes []*guestProcess
	nextPid   int64
}

type transfer struct {
	guest  *guest
	file   string
	upload bool
}

type guestWorld struct {
	mu        sync.Mutex
	byMachine map[string]*guest
	transfers map[string]transfer
	scheme    string
	host      string // "*:port" on an ESX host
}

var guests = &guestWorld{byMachine: map[string]*guest{}, transfers: map[string]transfer{}}

// get answers the guest of a machine, made on first use; nil when the
// machine does not exist.
func (w *guestWorld) get(vm types.ManagedObjectReference) (*guest, error) {
	if _, ok := simulator.Map.Get(vm).(*simulator.VirtualMachine); !ok || vm.Type != "VirtualMachine" {
		return nil, nil
	}
	if g, ok := w.byMachine[vm.Value]; ok {
		return g, nil
	}
	root, err := os.MkdirTemp("", "guest-"+vm.Value+"-")
	if err != nil {
		return nil, err
	}
	if err := os.Mkdir(filepath.Join(root, "tmp"), 0o755); err != nil {
		return nil, err
	}
	g := &guest{root: root, user: defaultGuestUser, password: defaultGuestPassword, tools: true, nextPid: 1000,
		env: []string{"PATH=/usr/bin:/bin", "HOME=/home/guest", "TEMP=/tmp", "OPTIONS=a=b"}}
	w.byMachine[vm.Value] = g
	return g, nil
}

// enter checks the machine, its tools and the credentials of a call and
// answers the guest, or the fault to send.
func (w *guestWorld) enter(vm types.ManagedObjectReference, auth types.BaseGuestAuthentication) (*guest, *soap.Fault) {
	g, err := w.get(vm)
	if err != nil {
		return nil, simulator.Fault(err.Error(), &types.SystemError{Reason: err.Error()})
	}
	if g == nil {
		return nil, simulator.Fault("", &types.ManagedObjectNotFound{Obj: vm})
	}
	if !g.tools {
		return nil, simulator.Fault("The guest operations agent could not be contacted.", &types.GuestOperationsUnavailable{})
	}
	login, ok := auth.(*types.NamePasswordAuthentication)
	if !ok || login.Username != g.user || login.Password != g.password {
		return nil, simulator.Fault("Failed to authenticate with the guest operating system using the supplied credentials.",
			&types.InvalidGuestLogin{})
	}
	return g, nil
}

// local maps a guest path to the file in the guest's folder; a path that
// is not absolute is refused.
func (g *guest) local(guestPath string) (string, *soap.Fault) {
	if !strings.HasPrefix(guestPath, "/") {
		return "", simulator.Fault("", &types.InvalidArgument{InvalidProperty: "path"})
	}
	return filepath.Join(g.root, filepath.FromSlash(path.Clean(guestPath))), nil
}

func (g *guest) guestPath(local string) string {
	relative, _ := filepath.Rel(g.root, local)
	return "/" + filepath.ToSlash(relative)
}

func fileFault(fault types.BaseMethodFault) *soap.Fault {
	return simulator.Fault("", fault)
}

func notFound(p string) *soap.Fault {
	return fileFault(&types.FileNotFound{FileFault: types.FileFault{File: p}})
}

func alreadyExists(p string) *soap.Fault {
	return fileFault(&types.FileAlreadyExists{FileFault: types.FileFault{File: p}})
}

func exists(file string) bool {
	_, err := os.Lstat(file)
	return err == nil
}

func isDirectory(file string) bool {
	info, err := os.Stat(file)
	return err == nil && info.IsDir()
}

// The managers. Each call takes the world's lock: the guests are shared by
// every session.

type guestAuthManager struct {
	mo.GuestAuthManager
}

type guestFileManager struct {
	mo.GuestFileManager
}

type guestProcessManager struct {
	mo.GuestProcessManager
}

// serve runs one guest call under the world's lock, once the machine, its
// tools and the credentials have passed, and puts what `run` answers into
// `body` (a reply body of the methods package: its Res, or its Fault_).
func serve(body soap.HasFault, vm types.ManagedObjectReference, auth types.BaseGuestAuthentication,
	run func(g *guest) (interface{}, *soap.Fault)) soap.HasFault {
	guests.mu.Lock()
	defer guests.mu.Unlock()
	g, fault := guests.enter(vm, auth)
	var res interface{}
	if fault == nil {
		res, fault = run(g)
	}
	fields := reflect.ValueOf(body).Elem()
	if fault != nil {
		fields.FieldByName("Fault_").Set(reflect.ValueOf(fault))
	} else {
		fields.FieldByName("Res").Set(reflect.ValueOf(res))
	}
	return body
}

func invalid(property string) *soap.Fault {
	return simulator.Fault("", &types.InvalidArgument{InvalidProperty: property})
}

func systemError(err error) *soap.Fault {
	return simulator.Fault(err.Error(), &types.SystemError{Reason: err.Error()})
}

func (m *guestAuthManager) ValidateCredentialsInGuest(req *types.ValidateCredentialsInGuest) soap.HasFault {
	return serve(&methods.ValidateCredentialsInGuestBody{}, req.Vm, req.Auth, func(*guest) (interface{}, *soap.Fault) {
		return &types.ValidateCredentialsInGuestResponse{}, nil
	})
}

func (m *guestProcessManager) ReadEnvironmentVariableInGuest(req *types.ReadEnvironmentVariableInGuest) soap.HasFault {
	return serve(&methods.ReadEnvironmentVariableInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		var values []string
		if len(req.Names) == 0 {
			values = append(values, g.env...)
		}
		for _, name := range req.Names {
			for _, entry := range g.env {
				if strings.HasPrefix(entry, name+"=") {
					values = append(values, entry)
				}
			}
		}
		return &types.ReadEnvironmentVariableInGuestResponse{Returnval: values}, nil
	})
}

func (m *guestProcessManager) StartProgramInGuest(req *types.StartProgramInGuest) soap.HasFault {
	return serve(&methods.StartProgramInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		spec := req.Spec.GetGuestProgramSpec()
		if spec.ProgramPath == "" {
			return nil, invalid("programPath")
		}
		if spec.WorkingDirectory != "" {
			directory, fault := g.local(spec.WorkingDirectory)
			if fault == nil && !isDirectory(directory) {
				fault = notFound(spec.WorkingDirectory)
			}
			if fault != nil {
				return nil, fault
			}
		}
		g.nextPid++
		g.processes = append(g.processes, &guestProcess{info: processInfo{
			Name: path.Base(strings.ReplaceAll(spec.ProgramPath, "\\", "/")), Pid: g.nextPid, Owner: g.user,
			CmdLine: strings.TrimSpace(spec.ProgramPath + " " + spec.Arguments), StartTime: time.Now().UTC(),
		}})
		return &types.StartProgramInGuestResponse{Returnval: g.nextPid}, nil
	})
}

func (m *guestProcessManager) ListProcessesInGuest(req *types.ListProcessesInGuest) soap.HasFault {
	return serve(&listProcessesBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		res := &ListProcessesInGuestResponse{}
		for _, process := range g.processes {
			wanted := len(req.Pids) == 0
			for _, pid := range req.Pids {
				wanted = wanted || pid == process.info.Pid
			}
			if wanted {
				res.Returnval = append(res.Returnval, process.info)
			}
		}
		return res, nil
	})
}

func (m *guestProcessManager) TerminateProcessInGuest(req *types.TerminateProcessInGuest) soap.HasFault {
	return serve(&methods.TerminateProcessInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		process := g.process(req.Pid)
		if process == nil {
			return nil, simulator.Fault("", &types.GuestProcessNotFound{Pid: req.Pid})
		}
		if process.info.ExitCode == nil {
			process.end(1)
		}
		return &types.TerminateProcessInGuestResponse{}, nil
	})
}

func (g *guest) process(pid int64) *guestProcess {
	for _, process := range g.processes {
		if process.info.Pid == pid {
			return process
		}
	}
	return nil
}

func (p *guestProcess) end(code int32) {
	now := time.Now().UTC()
	p.info.EndTime = &now
	p.info.ExitCode = &code
}

func (m *guestFileManager) CreateTemporaryFileInGuest(req *types.CreateTemporaryFileInGuest) soap.HasFault {
	return serve(&methods.CreateTemporaryFileInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		directory := req.DirectoryPath
		if directory == "" {
			directory = "/tmp"
		}
		local, fault := g.local(directory)
		if fault == nil && !isDirectory(local) {
			fault = notFound(directory)
		}
		if fault == nil && (strings.ContainsAny(req.Prefix+req.Suffix, "/*") || strings.Contains(req.Prefix+req.Suffix, "..")) {
			fault = invalid("prefix")
		}
		if fault != nil {
			return nil, fault
		}
		file, err := os.CreateTemp(local, req.Prefix+"*"+req.Suffix)
		if err != nil {
			return nil, systemError(err)
		}
		_ = file.Close()
		return &types.CreateTemporaryFileInGuestResponse{Returnval: g.guestPath(file.Name())}, nil
	})
}

func (m *guestFileManager) DeleteFileInGuest(req *types.DeleteFileInGuest) soap.HasFault {
	return serve(&methods.DeleteFileInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.FilePath)
		switch {
		case fault != nil:
		case !exists(local):
			fault = notFound(req.FilePath)
		case isDirectory(local):
			fault = fileFault(&types.NotAFile{FileFault: types.FileFault{File: req.FilePath}})
		default:
			if err := os.Remove(local); err != nil {
				fault = fileFault(&types.CannotDeleteFile{FileFault: types.FileFault{File: req.FilePath}})
			}
		}
		return &types.DeleteFileInGuestResponse{}, fault
	})
}

func (m *guestFileManager) MakeDirectoryInGuest(req *types.MakeDirectoryInGuest) soap.HasFault {
	return serve(&methods.MakeDirectoryInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.DirectoryPath)
		switch {
		case fault != nil:
		case exists(local):
			fault = alreadyExists(req.DirectoryPath)
		case req.CreateParentDirectories:
			if err := os.MkdirAll(local, 0o755); err != nil {
				fault = notFound(req.DirectoryPath)
			}
		default:
			if err := os.Mkdir(local, 0o755); err != nil {
				fault = notFound(path.Dir(req.DirectoryPath))
			}
		}
		return &types.MakeDirectoryInGuestResponse{}, fault
	})
}

func (m *guestFileManager) DeleteDirectoryInGuest(req *types.DeleteDirectoryInGuest) soap.HasFault {
	return serve(&methods.DeleteDirectoryInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.DirectoryPath)
		cannot := fileFault(&types.CannotDeleteFile{FileFault: types.FileFault{File: req.DirectoryPath}})
		switch {
		case fault != nil:
		case local == g.root:
			fault = cannot
		case !exists(local):
			fault = notFound(req.DirectoryPath)
		case !isDirectory(local):
			fault = fileFault(&types.NotADirectory{FileFault: types.FileFault{File: req.DirectoryPath}})
		case req.Recursive:
			if err := os.RemoveAll(local); err != nil {
				fault = cannot
			}
		default:
			if err := os.Remove(local); err != nil {
				fault = fileFault(&types.DirectoryNotEmpty{FileFault: types.FileFault{File: req.DirectoryPath}})
			}
		}
		return &types.DeleteDirectoryInGuestResponse{}, fault
	})
}

func (m *guestFileManager) MoveFileInGuest(req *types.MoveFileInGuest) soap.HasFault {
	return serve(&methods.MoveFileInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		source, fault := g.local(req.SrcFilePath)
		var destination string
		if fault == nil {
			destination, fault = g.local(req.DstFilePath)
		}
		switch {
		case fault != nil:
		case !exists(source):
			fault = notFound(req.SrcFilePath)
		case isDirectory(source):
			fault = fileFault(&types.NotAFile{FileFault: types.FileFault{File: req.SrcFilePath}})
		case exists(destination) && !req.Overwrite:
			fault = alreadyExists(req.DstFilePath)
		case !isDirectory(filepath.Dir(destination)):
			fault = notFound(path.Dir(req.DstFilePath))
		default:
			if err := os.Rename(source, destination); err != nil {
				fault = systemError(err)
			}
		}
		return &types.MoveFileInGuestResponse{}, fault
	})
}

func attributesOf(info fs.FileInfo) *types.GuestPosixFileAttributes {
	modified := info.ModTime().UTC().Truncate(time.Second)
	owner, group := int32(1000), int32(1000)
	return &types.GuestPosixFileAttributes{
		GuestFileAttributes: types.GuestFileAttributes{ModificationTime: &modified, AccessTime: &modified},
		OwnerId:             &owner, GroupId: &group, Permissions: int64(info.Mode().Perm()),
	}
}

func fileType(info fs.FileInfo) string {
	switch {
	case info.Mode()&fs.ModeSymlink != 0:
		return "symlink"
	case info.IsDir():
		return "directory"
	}
	return "file"
}

// listing reads a directory (or names one file) in name order.
func listing(local, guestPath string) ([]fs.FileInfo, *soap.Fault) {
	info, err := os.Lstat(local)
	if err != nil {
		return nil, notFound(guestPath)
	}
	if !info.IsDir() {
		return []fs.FileInfo{info}, nil
	}
	listed, err := os.ReadDir(local)
	if err != nil {
		return nil, notFound(guestPath)
	}
	var entries []fs.FileInfo
	for _, entry := range listed {
		if info, err := entry.Info(); err == nil {
			entries = append(entries, info)
		}
	}
	sort.Slice(entries, func(i, j int) bool { return entries[i].Name() < entries[j].Name() })
	return entries, nil
}

func (m *guestFileManager) ListFilesInGuest(req *types.ListFilesInGuest) soap.HasFault {
	return serve(&methods.ListFilesInGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.FilePath)
		if fault != nil {
			return nil, fault
		}
		var pattern *regexp.Regexp
		if req.MatchPattern != "" {
			var err error
			if pattern, err = regexp.Compile(req.MatchPattern); err != nil {
				return nil, invalid("matchPattern")
			}
		}
		if req.Index < 0 || req.MaxResults < 0 {
			return nil, invalid("index")
		}
		entries, fault := listing(local, req.FilePath)
		if fault != nil {
			return nil, fault
		}
		var matched []fs.FileInfo
		for _, entry := range entries {
			if pattern == nil || pattern.MatchString(entry.Name()) {
				matched = append(matched, entry)
			}
		}
		page := int(req.MaxResults)
		if page == 0 {
			page = defaultListPage
		}
		start := int(req.Index)
		if start > len(matched) {
			start = len(matched)
		}
		end := start + page
		if end > len(matched) {
			end = len(matched)
		}
		result := types.GuestListFileInfo{Remaining: int32(len(matched) - end)}
		for _, entry := range matched[start:end] {
			result.Files = append(result.Files, types.GuestFileInfo{
				Path: entry.Name(), Type: fileType(entry), Size: entry.Size(), Attributes: attributesOf(entry),
			})
		}
		return &types.ListFilesInGuestResponse{Returnval: result}, nil
	})
}

// transferURL registers a one-time transfer and answers its address.
func (w *guestWorld) transferURL(g *guest, file string, upload bool) (string, error) {
	token := make([]byte, 16)
	if _, err := rand.Read(token); err != nil {
		return "", err
	}
	id := hex.EncodeToString(token)
	w.transfers[id] = transfer{guest: g, file: file, upload: upload}
	return (&url.URL{Scheme: w.scheme, Host: w.host, Path: guestFilePath, RawQuery: "id=" + id}).String(), nil
}

func (m *guestFileManager) InitiateFileTransferToGuest(req *types.InitiateFileTransferToGuest) soap.HasFault {
	return serve(&methods.InitiateFileTransferToGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.GuestFilePath)
		switch {
		case fault != nil:
		case isDirectory(local):
			fault = fileFault(&types.NotAFile{FileFault: types.FileFault{File: req.GuestFilePath}})
		case exists(local) && !req.Overwrite:
			fault = alreadyExists(req.GuestFilePath)
		case !isDirectory(filepath.Dir(local)):
			fault = notFound(path.Dir(req.GuestFilePath))
		case req.FileSize < 0:
			fault = invalid("fileSize")
		}
		if fault != nil {
			return nil, fault
		}
		address, err := guests.transferURL(g, local, true)
		if err != nil {
			return nil, systemError(err)
		}
		return &types.InitiateFileTransferToGuestResponse{Returnval: address}, nil
	})
}

func (m *guestFileManager) InitiateFileTransferFromGuest(req *types.InitiateFileTransferFromGuest) soap.HasFault {
	return serve(&methods.InitiateFileTransferFromGuestBody{}, req.Vm, req.Auth, func(g *guest) (interface{}, *soap.Fault) {
		local, fault := g.local(req.GuestFilePath)
		if fault != nil {
			return nil, fault
		}
		info, err := os.Stat(local)
		if err != nil {
			return nil, notFound(req.GuestFilePath)
		}
		if info.IsDir() {
			return nil, fileFault(&types.NotAFile{FileFault: types.FileFault{File: req.GuestFilePath}})
		}
		address, err := guests.transferURL(g, local, false)
		if err != nil {
			return nil, systemError(err)
		}
		return &types.InitiateFileTransferFromGuestResponse{Returnval: types.FileTransferInformation{
			Attributes: attributesOf(info), Size: info.Size(), Url: address,
		}}, nil
	})
}

// serveTransfer moves one file's content: PUT into the guest, GET out of it,
// once per address.
func (w *guestWorld) serveTransfer(rw http.ResponseWriter, r *http.Request) {
	id := r.URL.Query().Get("id")
	w.mu.Lock()
	t, ok := w.transfers[id]
	if ok && ((t.upload && r.Method == http.MethodPut) || (!t.upload && r.Method == http.MethodGet)) {
		delete(w.transfers, id)
	} else {
		ok = false
	}
	w.mu.Unlock()
	if !ok {
		http.Error(rw, "no such transfer", http.StatusNotFound)
		return
	}
	if !t.upload {
		http.ServeFile(rw, r, t.file)
		return
	}
	file, err := os.Create(t.file)
	if err == nil {
		_, err = io.Copy(file, r.Body)
		if closeErr := file.Close(); err == nil {
			err = closeErr
		}
	}
	if err != nil {
		http.Error(rw, err.Error(), http.StatusInternalServerError)
		return
	}
	rw.WriteHeader(http.StatusOK)
}

// installGuests puts the managers into the simulator's registry and serves
// the transfer addresses.
func installGuests(service *simulator.Service, managerRef *types.ManagedObjectReference) {
	if managerRef == nil {
		return
	}
	manager, ok := simulator.Map.Get(*managerRef).(*simulator.GuestOperationsManager)
	if !ok {
		return
	}
	auth := &guestAuthManager{}
	auth.Self = types.ManagedObjectReference{Type: "GuestAuthManager", Value: "guestOperationsAuthManager"}
	files := &guestFileManager{}
	files.Self = types.ManagedObjectReference{Type: "GuestFileManager", Value: "guestOperationsFileManager"}
	processes := &guestProcessManager{}
	processes.Self = types.ManagedObjectReference{Type: "GuestProcessManager", Value: "guestOperationsProcessManager"}
	for _, object := range []mo.Reference{auth, files, processes} {
		simulator.Map.Put(object)
	}
	authRef, fileRef, processRef := auth.Self, files.Self, processes.Self
	manager.AuthManager = &authRef
	manager.FileManager = &fileRef
	manager.ProcessManager = &processRef

	guests.scheme = service.Listen.Scheme
	guests.host = service.Listen.Host
	if !simulator.Map.IsVPX() {
		guests.host = "*:" + service.Listen.Port()
	}
	service.ServeMux.HandleFunc(guestFilePath, guests.serveTransfer)
}

// guestControls adds the controls of the guests.
func guestControls(handle func(path string, f func(r *http.Request) string)) {
	machine := func(r *http.Request) *guest {
		ref := types.ManagedObjectReference{Type: "VirtualMachine", Value: required(r, "vm")}
		g, err := guests.get(ref)
		if err != nil {
			panic(badRequest{err.Error()})
		}
		if g == nil {
			panic(badRequest{"no machine " + ref.Value})
		}
		return g
	}
	flag := func(r *http.Request, name string) bool {
		value, err := strconv.ParseBool(r.URL.Query().Get(name))
		if err != nil {
			panic(badRequest{name + " must be true or false"})
		}
		return value
	}
	handle("/guest/state", func(r *http.Request) string {
		guests.mu.Lock()
		defer guests.mu.Unlock()
		g := machine(r)
		query := r.URL.Query()
		if query.Has("tools") {
			g.tools = flag(r, "tools")
		}
		if query.Has("user") {
			g.user, g.password = query.Get("user"), query.Get("password")
		}
		return "ok"
	})
	handle("/guest/process", func(r *http.Request) string {
		guests.mu.Lock()
		defer guests.mu.Unlock()
		g := machine(r)
		pid, err := strconv.ParseInt(required(r, "pid"), 10, 64)
		if err != nil {
			panic(badRequest{"pid must be a number"})
		}
		process := g.process(pid)
		if process == nil {
			panic(badRequest{fmt.Sprintf("no process %d", pid)})
		}
		query := r.URL.Query()
		switch {
		case query.Has("gone") && flag(r, "gone"):
			for i := range g.processes {
				if g.processes[i] == process {
					g.processes = append(g.processes[:i], g.processes[i+1:]...)
					break
				}
			}
		case query.Has("exit"):
			code, err := strconv.ParseInt(query.Get("exit"), 10, 32)
			if err != nil {
				panic(badRequest{"exit must be a 32-bit number"})
			}
			process.end(int32(code))
		default:
			panic(badRequest{errors.New("give exit or gone").Error()})
		}
		return "ok"
	})
}
