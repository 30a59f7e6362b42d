// The vSphere test peer: the vim25 SOAP interface of an ESX host or a vCenter
// server on loopback, made from the simulator of Debian's govmomi package,
// with the calls the simulator lacks and fault controls for the tests.
//
//	vsphere_peer -model esx|vcenter [counts] [-user U -password P]
//	             [-cert server.pem -key server.key] [-tmpdir DIR] [-trace]
//
// It listens on 127.0.0.1 (a port the kernel picks) and prints one line when
// it serves:
//
//	READY url=https://127.0.0.1:<port>/sdk control=127.0.0.1:<port> thumbprint=<AA:BB:...>
//
// (http and no thumbprint without -cert). The control port speaks plain HTTP
// (controls.go). The peer ends on SIGTERM or SIGINT, and when its standard
// input is a pipe, when that pipe closes, so it never outlives the test that
// started it.
package main

import (
	"crypto/sha1"
	"crypto/tls"
	"encoding/base64"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"net/http"
	"net/url"
	"os"
	"os/signal"
	"strings"
	"syscall"

	"github.com/vmware/govmomi/simulator"
)

type options struct {
	model        string
	datacenters  int
	folders      int
	clusters     int
	clusterHosts int
	hosts        int
	machines     int
	datastores   int
	vapps        int
	user         string
	password     string
	cert         string
	key          string
	tmpdir       string
	trace        bool
}

func parseOptions(args []string) (*options, error) {
	o := &options{}
	flags := flag.NewFlagSet("vsphere_peer", flag.ContinueOnError)
	flags.StringVar(&o.model, "model", "esx", "esx (a host) or vcenter (a server with datacenters and clusters)")
	// -1 keeps the model's own count.
	flags.IntVar(&o.datacenters, "datacenters", -1, "datacenters (vcenter)")
	flags.IntVar(&o.folders, "folders", -1, "of the datacenters, how many (the last ones) sit in a folder F0 under the root folder (vcenter)")
	flags.IntVar(&o.clusters, "clusters", -1, "clusters per datacenter (vcenter)")
	flags.IntVar(&o.clusterHosts, "cluster-hosts", -1, "hosts per cluster (vcenter)")
	flags.IntVar(&o.hosts, "hosts", -1, "standalone hosts per datacenter (vcenter)")
	flags.IntVar(&o.machines, "machines", -1, "virtual machines per host (esx) or per resource pool (vcenter)")
	flags.IntVar(&o.datastores, "datastores", -1, "datastores, each mounted on every host")
	flags.IntVar(&o.vapps, "vapps", -1, "vApps per cluster, each with the machines of a pool (vcenter)")
	flags.StringVar(&o.user, "user", "", "the one user name Login accepts (any non-empty one when not given)")
	flags.StringVar(&o.password, "password", "", "the password of -user")
	flags.StringVar(&o.cert, "cert", "", "server certificate (PEM); plain HTTP without it")
	flags.StringVar(&o.key, "key", "", "private key of -cert (PEM)")
	flags.StringVar(&o.tmpdir, "tmpdir", "", "folder for the datastores' files (the system's temporary folder otherwise)")
	flags.BoolVar(&o.trace, "trace", false, "write every SOAP request and reply to standard error")
	addMachineFlags(flags)
	addCreateFlags(flags)
	if err := flags.Parse(args); err != nil {
		return nil, err
	}
	if flags.NArg() != 0 {
		return nil, fmt.Errorf("unexpected argument %q", flags.Arg(0))
	}
	if o.model != "esx" && o.model != "vcenter" {
		return nil, fmt.Errorf("-model must be esx or vcenter, not %q", o.model)
	}
	if o.model == "esx" && (o.datacenters >= 0 || o.clusters >= 0 || o.clusterHosts >= 0 || o.hosts >= 0 ||
		o.folders >= 0) {
		return nil, fmt.Errorf("an esx model is one host: -datacenters, -clusters, -cluster-hosts and -hosts are for vcenter")
	}
	if o.model == "esx" && o.vapps >= 0 {
		return nil, fmt.Errorf("an esx host has no vApps: -vapps is for vcenter")
	}
	if (o.cert == "") != (o.key == "") {
		return nil, fmt.Errorf("-cert and -key go together")
	}
	if o.password != "" && o.user == "" {
		return nil, fmt.Errorf("-password needs -user")
	}
	return o, nil
}

// newModel makes the inventory. The simulator keeps it in package state
// (simulator.Map), so a process serves one model.
func newModel(o *options) (*simulator.Model, error) {
	var model *simulator.Model
	if o.model == "esx" {
		model = simulator.ESX()
	} else {
		model = simulator.VPX()
	}
	set := func(field *int, value int) {
		if value >= 0 {
			*field = value
		}
	}
	set(&model.Datacenter, o.datacenters)
	set(&model.Folder, o.folders)
	set(&model.Cluster, o.clusters)
	set(&model.ClusterHost, o.clusterHosts)
	set(&model.Host, o.hosts)
	set(&model.Machine, o.machines)
	set(&model.Datastore, o.datastores)
	set(&model.App, o.vapps)
	applyCreateOptions(model)
	// Every machine's files live on the first datastore.
	if model.Machine > 0 && model.Datastore < 1 {
		return nil, fmt.Errorf("machines need at least one datastore")
	}
	if o.tmpdir != "" {
		// The datastores are folders made under the temporary folder.
		if err := os.Setenv("TMPDIR", o.tmpdir); err != nil {
			return nil, err
		}
	}
	if err := model.Create(); err != nil {
		model.Remove()
		return nil, err
	}
	return model, nil
}

// thumbprint is the SHA-1 digest of the certificate as upper-case hex pairs
// joined by ':', the form in which users confirm a server certificate.
func thumbprint(der []byte) string {
	sum := sha1.Sum(der)
	parts := make([]string, len(sum))
	for i, b := range sum {
		parts[i] = fmt.Sprintf("%02X", b)
	}
	return strings.Join(parts, ":")
}

// waitForEnd returns on SIGTERM or SIGINT, or when standard input is a pipe
// and it closes. Input that is not a pipe (a terminal, /dev/null) is not
// watched, so the peer can also be run by hand.
func waitForEnd() {
	done := make(chan struct{}, 2)
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, syscall.SIGTERM, syscall.SIGINT)
	go func() {
		<-signals
		done <- struct{}{}
	}()
	if info, err := os.Stdin.Stat(); err == nil && info.Mode()&os.ModeNamedPipe != 0 {
		go func() {
			_, _ = io.Copy(io.Discard, os.Stdin)
			done <- struct{}{}
		}()
	}
	<-done
}

func run() int {
	o, err := parseOptions(os.Args[1:])
	if err != nil {
		fmt.Fprintln(os.Stderr, "vsphere_peer:", err)
		return 2
	}
	// The simulator logs every odd request; the tests provoke many.
	log.SetOutput(io.Discard)
	simulator.Trace = o.trace

	var tlsConfig *tls.Config
	var certificate tls.Certificate
	if o.cert != "" {
		certificate, err = tls.LoadX509KeyPair(o.cert, o.key)
		if err != nil {
			fmt.Fprintln(os.Stderr, "vsphere_peer: the certificate:", err)
			return 1
		}
		// HTTP/1.1 only, as the vSphere endpoints speak it.
		tlsConfig = &tls.Config{Certificates: []tls.Certificate{certificate}, NextProtos: []string{"http/1.1"}}
	}

	model, err := newModel(o)
	if err != nil {
		fmt.Fprintln(os.Stderr, "vsphere_peer: the model:", err)
		return 1
	}
	defer model.Remove()

	soapListener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, "vsphere_peer:", err)
		return 1
	}
	controlListener, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, "vsphere_peer:", err)
		return 1
	}
	host := soapListener.Addr().String()
	scheme := "http"
	if tlsConfig != nil {
		scheme = "https"
	}

	service := model.Service
	// The simulator reads the accepted login (and the address it hands out
	// in URLs) from the listen address; its own default login object means
	// "any non-empty user name and password".
	service.Listen = &url.URL{Scheme: scheme, Host: host, User: simulator.DefaultLogin}
	if o.user != "" {
		service.Listen.User = url.UserPassword(o.user, o.password)
	}
	service.RegisterSDK(simulator.Map)
	sessions := simulator.Map.SessionManager()
	sessions.ServiceHostName = host
	if tlsConfig != nil {
		sessions.TLSCert = func() string { return base64.StdEncoding.EncodeToString(certificate.Certificate[0]) }
	}
	installCollector(model.ServiceContent.PropertyCollector)
	linkUplinks()
	installServiceSystems()
	installPools()
	installGuests(service, model.ServiceContent.GuestOperationsManager)
	installStorage()
	installMachines()
	installClient()
	installFamily()
	installImports(service)

	controls := newControls(model.ServiceContent.RootFolder)
	quiet := log.New(io.Discard, "", 0)
	soapServer := &http.Server{Handler: &soapHandler{next: service.ServeMux, controls: controls}, ErrorLog: quiet}
	controlServer := &http.Server{Handler: controls.mux(), ErrorLog: quiet}
	soapServer.ConnState = func(_ net.Conn, state http.ConnState) {
		if state == http.StateNew {
			controls.connected()
		}
	}
	if tlsConfig != nil {
		soapListener = tls.NewListener(soapListener, tlsConfig)
	}
	go func() { _ = soapServer.Serve(soapListener) }()
	go func() { _ = controlServer.Serve(controlListener) }()

	line := fmt.Sprintf("READY url=%s://%s%s control=%s", scheme, host, simulator.Map.Path, controlListener.Addr())
	if tlsConfig != nil {
		line += " thumbprint=" + thumbprint(certificate.Certificate[0])
	}
	fmt.Println(line)

	waitForEnd()
	_ = soapServer.Close()
	_ = controlServer.Close()
	return 0
}

func main() {
	os.Exit(run())
}
