package main

import (
	"bufio"
	"bytes"
	stdxml "encoding/xml"
	"fmt"
	"html"
	"io"
	"net/http"
	"sort"
	"strconv"
	"strings"
	"sync"
	"time"

	"github.com/vmware/govmomi/vim25/types"
)

// Disk leases and disk areas. The simulator cannot decode the host disk
// manager's lease calls (it answers InvalidRequest "no vmomi type defined")
// and has no changed-area or geometry calls, so the peer answers these six
// itself, in front of the simulator, from what the tests set:
//
//	/lease/timeout?seconds=S     leases handed out from now on expire S
//	        seconds after their last renewal and say so (0: leaseTimeout is
//	        left out of the answer; the leases then live 60 seconds)
//	/lease/map?disk=P&size=N&chunk=C[&stall=1]   (POST) the block map of the
//	        disk file P (its "[ds] path"): the body has one mapping a line,
//	        "element logicalStart physicalStart length", lines of one element
//	        in a row forming one mapping; a LeaseMapDiskRegion answer covers
//	        [mapStart, mapStart + C) of the N bytes (mapLength 0 with stall)
//	/lease/list                  one line per lease handed out, in order:
//	        id, disk, snapshot, state (active, expired, released, vanished)
//	        and the count of RenewLease calls, separated by tabs
//	/lease/drop?id=ID            the host forgets lease ID (as a restarted
//	        host does): it is "vanished" from then on
//	/disk/changes?key=K&chunk=C  (POST) the changed areas of device K, one
//	        "start length" a line; an answer covers C bytes from startOffset
//	/disk/geometry?cylinder=C&head=H&sector=S   what QueryVirtualDiskGeometry
//	        answers
//	/disk/last                   the changeId and startOffsets of the
//	        QueryChangedDiskAreas calls since the last read, one a line
//
// Renewing or mapping a lease that expired, was released or never existed
// is the fault ManagedObjectNotFound.

type lease struct {
	id       string
	disk     string
	snapshot string
	timeout  int
	renewed  time.Time
	released bool
	vanished bool
	renewals int
}

type mapping struct {
	element string
	extents [][3]int64 // logicalStart, physicalStart, length
}

type blockMap struct {
	size     int64
	chunk    int64
	stall    bool
	mappings []mapping
}

type diskState struct {
	mu          sync.Mutex
	timeout     int
	leases      []*lease
	maps        map[string]*blockMap
	changes     map[int32][][2]int64
	changeChunk map[int32]int64
	geometry    [3]int64
	queries     []string
}

var disks = &diskState{timeout: 60, maps: map[string]*blockMap{}, changes: map[int32][][2]int64{},
	changeChunk: map[int32]int64{}, geometry: [3]int64{1024, 255, 63}}

func (l *lease) state(now time.Time) string {
	switch {
	case l.vanished:
		return "vanished"
	case l.released:
		return "released"
	case now.Sub(l.renewed) > time.Duration(l.effectiveTimeout())*time.Second:
		return "expired"
	}
	return "active"
}

func (l *lease) effectiveTimeout() int {
	if l.timeout == 0 {
		return 60
	}
	return l.timeout
}

// diskCall is what the six calls carry, each reading its own members.
type diskCall struct {
	This        string `xml:"_this"`
	Snapshot    string `xml:"snapshot"`
	DiskPath    string `xml:"diskPath"`
	MapStart    int64  `xml:"mapStart"`
	DeviceKey   int32  `xml:"deviceKey"`
	StartOffset int64  `xml:"startOffset"`
	ChangeID    string `xml:"changeId"`
	Name        string `xml:"name"`
}

var diskMethods = map[string]func(c *diskCall) (string, string){
	"AcquireLease":             acquireLease,
	"LeaseMapDiskRegion":       mapDiskRegion,
	"RenewLease":               renewLease,
	"ReleaseLease":             releaseLease,
	"QueryChangedDiskAreas":    changedDiskAreas,
	"QueryVirtualDiskGeometry": diskGeometry,
}

// serveDiskCall answers the call when it is one of the six; false leaves it
// to the simulator.
func serveDiskCall(w http.ResponseWriter, method string, body []byte) bool {
	answer, ok := diskMethods[method]
	if !ok {
		return false
	}
	var c diskCall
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
	content, faultText := answer(&c)
	if faultText != "" {
		writeFault(w, faultText, &types.ManagedObjectNotFound{
			Obj: types.ManagedObjectReference{Type: "HostDiskManagerLease", Value: c.This}})
		return true
	}
	w.Header().Set("Content-Type", "text/xml; charset=utf-8")
	fmt.Fprintf(w, `<?xml version="1.0" encoding="UTF-8"?>`+
		`<soapenv:Envelope xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" `+
		`xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">`+
		`<soapenv:Body><%sResponse xmlns="urn:vim25">%s</%sResponse></soapenv:Body></soapenv:Envelope>`,
		method, content, method)
	return true
}

// findLease answers the lease of the id when it may still be used.
func findLease(id string) (*lease, string) {
	now := time.Now()
	for _, l := range disks.leases {
		if l.id != id {
			continue
		}
		if state := l.state(now); state == "vanished" {
			return nil, "no lease " + id
		} else if state != "active" {
			return nil, "the lease " + id + " is " + state
		}
		return l, ""
	}
	return nil, "no lease " + id
}

func acquireLease(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	l := &lease{id: fmt.Sprintf("lease-%d", len(disks.leases)+1), disk: c.DiskPath, snapshot: c.Snapshot,
		timeout: disks.timeout, renewed: time.Now()}
	disks.leases = append(disks.leases, l)
	timeout := ""
	if l.timeout != 0 {
		timeout = fmt.Sprintf("<leaseTimeout>%d</leaseTimeout>", l.timeout)
	}
	return fmt.Sprintf(`<returnval><lease type="HostDiskManagerLease">%s</lease>%s</returnval>`, l.id, timeout), ""
}

func renewLease(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	for _, l := range disks.leases {
		if l.id == c.This {
			l.renewals++
		}
	}
	l, fault := findLease(c.This)
	if l == nil {
		return "", fault
	}
	l.renewed = time.Now()
	return "", ""
}

func releaseLease(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	l, fault := findLease(c.This)
	if l == nil {
		return "", fault
	}
	l.released = true
	return "", ""
}

func mapDiskRegion(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	l, fault := findLease(c.This)
	if l == nil {
		return "", fault
	}
	m := disks.maps[l.disk]
	if m == nil {
		m = &blockMap{}
	}
	end := c.MapStart + m.chunk
	if m.chunk <= 0 || end > m.size {
		end = m.size
	}
	length := end - c.MapStart
	if m.stall || length < 0 {
		length = 0
	}
	var out strings.Builder
	fmt.Fprintf(&out, "<returnval><size>%d</size><granularity>512</granularity><minBlockSize>512</minBlockSize>"+
		"<mapStart>%d</mapStart><mapLength>%d</mapLength>", m.size, c.MapStart, length)
	for _, mp := range m.mappings {
		var extents strings.Builder
		for _, e := range mp.extents {
			if e[0] >= c.MapStart && e[0] < c.MapStart+length {
				fmt.Fprintf(&extents, "<extent><logicalStart>%d</logicalStart><physicalStart>%d</physicalStart>"+
					"<length>%d</length><lazyZero>false</lazyZero></extent>", e[0], e[1], e[2])
			}
		}
		if extents.Len() > 0 {
			fmt.Fprintf(&out, "<map><element>%s</element>%s</map>", html.EscapeString(mp.element), extents.String())
		}
	}
	out.WriteString("</returnval>")
	return out.String(), ""
}

func changedDiskAreas(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	disks.queries = append(disks.queries, fmt.Sprintf("%s %d", c.ChangeID, c.StartOffset))
	chunk := disks.changeChunk[c.DeviceKey]
	if chunk <= 0 {
		chunk = 1 << 40
	}
	var out strings.Builder
	fmt.Fprintf(&out, "<returnval><startOffset>%d</startOffset><length>%d</length>", c.StartOffset, chunk)
	for _, area := range disks.changes[c.DeviceKey] {
		if area[0] >= c.StartOffset && area[0] < c.StartOffset+chunk {
			fmt.Fprintf(&out, "<changedArea><start>%d</start><length>%d</length></changedArea>", area[0], area[1])
		}
	}
	out.WriteString("</returnval>")
	return out.String(), ""
}

func diskGeometry(c *diskCall) (string, string) {
	disks.mu.Lock()
	defer disks.mu.Unlock()
	g := disks.geometry
	return fmt.Sprintf("<returnval><cylinder>%d</cylinder><head>%d</head><sector>%d</sector></returnval>",
		g[0], g[1], g[2]), ""
}

// readLines splits the body into lines of fields, `fields` each.
func readLines(r *http.Request, fields int) [][]string {
	body, err := io.ReadAll(r.Body)
	if err != nil {
		panic(badRequest{"cannot read the body: " + err.Error()})
	}
	var lines [][]string
	scanner := bufio.NewScanner(bytes.NewReader(body))
	scanner.Buffer(make([]byte, 1<<16), 1<<20)
	for scanner.Scan() {
		parts := strings.Fields(scanner.Text())
		if len(parts) == 0 {
			continue
		}
		if len(parts) != fields {
			panic(badRequest{fmt.Sprintf("line %q has not %d fields", scanner.Text(), fields)})
		}
		lines = append(lines, parts)
	}
	return lines
}

func integer(text string) int64 {
	value, err := strconv.ParseInt(text, 10, 64)
	if err != nil {
		panic(badRequest{fmt.Sprintf("%q is no number", text)})
	}
	return value
}

func diskControls(handle func(path string, f func(r *http.Request) string)) {
	snapshotControls(handle)
	handle("/lease/timeout", func(r *http.Request) string {
		seconds := number(r, "seconds", -1)
		if seconds < 0 {
			panic(badRequest{"seconds must be 0 or more"})
		}
		disks.mu.Lock()
		defer disks.mu.Unlock()
		disks.timeout = seconds
		return "ok"
	})
	handle("/lease/map", func(r *http.Request) string {
		m := &blockMap{size: integer(required(r, "size")), chunk: int64(number(r, "chunk", 0)),
			stall: r.URL.Query().Get("stall") == "1"}
		for _, line := range readLines(r, 4) {
			extent := [3]int64{integer(line[1]), integer(line[2]), integer(line[3])}
			if n := len(m.mappings); n > 0 && m.mappings[n-1].element == line[0] {
				m.mappings[n-1].extents = append(m.mappings[n-1].extents, extent)
			} else {
				m.mappings = append(m.mappings, mapping{element: line[0], extents: [][3]int64{extent}})
			}
		}
		disks.mu.Lock()
		defer disks.mu.Unlock()
		disks.maps[required(r, "disk")] = m
		return "ok"
	})
	handle("/lease/list", func(r *http.Request) string {
		disks.mu.Lock()
		defer disks.mu.Unlock()
		now := time.Now()
		var out strings.Builder
		for _, l := range disks.leases {
			fmt.Fprintf(&out, "%s\t%s\t%s\t%s\t%d\n", l.id, l.disk, l.snapshot, l.state(now), l.renewals)
		}
		return out.String()
	})
	handle("/lease/drop", func(r *http.Request) string {
		id := required(r, "id")
		disks.mu.Lock()
		defer disks.mu.Unlock()
		for _, l := range disks.leases {
			if l.id == id {
				l.vanished = true
				return "ok"
			}
		}
		panic(badRequest{"no lease " + id})
	})
	handle("/disk/changes", func(r *http.Request) string {
		key := int32(number(r, "key", 0))
		var areas [][2]int64
		for _, line := range readLines(r, 2) {
			areas = append(areas, [2]int64{integer(line[0]), integer(line[1])})
		}
		sort.Slice(areas, func(i, j int) bool { return areas[i][0] < areas[j][0] })
		disks.mu.Lock()
		defer disks.mu.Unlock()
		disks.changes[key] = areas
		disks.changeChunk[key] = int64(number(r, "chunk", 0))
		return "ok"
	})
	handle("/disk/geometry", func(r *http.Request) string {
		disks.mu.Lock()
		defer disks.mu.Unlock()
		disks.geometry = [3]int64{int64(number(r, "cylinder", 0)), int64(number(r, "head", 0)),
			int64(number(r, "sector", 0))}
		return "ok"
	})
	handle("/disk/last", func(r *http.Request) string {
		disks.mu.Lock()
		defer disks.mu.Unlock()
		out := strings.Join(disks.queries, "\n")
		disks.queries = nil
		return out
	})
}
