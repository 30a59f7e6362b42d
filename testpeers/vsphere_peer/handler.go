package main

import (
	"bytes"
	"crypto/tls"
	"encoding/xml"
	"io"
	"net/http"
	"time"

	"github.com/vmware/govmomi/simulator"
	"github.com/vmware/govmomi/vim25/soap"
	"github.com/vmware/govmomi/vim25/types"
)

// soapHandler stands in front of the simulator's handlers: it counts the
// calls on the SOAP path and lets the controls delay, fail, cut or answer
// them before the simulator sees them.
type soapHandler struct {
	next     http.Handler
	controls *controls
}

type call struct {
	method string
	this   types.ManagedObjectReference
}

// readCall finds the method (the first element of the SOAP body) and its
// _this. A body it cannot read gives an empty method: the simulator then
// answers it as it answers bad requests.
func readCall(body []byte) call {
	var c call
	decoder := xml.NewDecoder(bytes.NewReader(body))
	inBody := false
	for {
		token, err := decoder.Token()
		if err != nil {
			return c
		}
		start, ok := token.(xml.StartElement)
		if !ok {
			continue
		}
		switch {
		case !inBody:
			inBody = start.Name.Local == "Body"
		case c.method == "":
			c.method = start.Name.Local
		default:
			// _this is the method's first member.
			if start.Name.Local == "_this" {
				var this struct {
					Type  string `xml:"type,attr"`
					Value string `xml:",chardata"`
				}
				if decoder.DecodeElement(&this, &start) == nil {
					c.this = types.ManagedObjectReference{Type: this.Type, Value: this.Value}
				}
			}
			return c
		}
	}
}

// cut closes the connection under the call without a reply, not even the
// TLS close alert, as a broken network would.
func cut(w http.ResponseWriter) {
	hijacker, ok := w.(http.Hijacker)
	if !ok {
		panic(http.ErrAbortHandler)
	}
	conn, _, err := hijacker.Hijack()
	if err != nil {
		return
	}
	if secure, ok := conn.(*tls.Conn); ok {
		_ = secure.NetConn().Close()
		return
	}
	_ = conn.Close()
}

// endSession makes the caller's login invalid, so that what follows an
// injected NotAuthenticated (a new Login on the same connection, say) meets
// what it would meet on a server whose session really expired.
func endSession(r *http.Request) {
	cookie, err := r.Cookie(soap.SessionCookieName)
	if err != nil {
		return
	}
	sessions := simulator.Map.SessionManager()
	// TerminateSession refuses only the caller's own session, and this
	// context has none.
	sessions.TerminateSession(&simulator.Context{Session: &simulator.Session{}},
		&types.TerminateSession{SessionId: []string{cookie.Value}})
}

func (h *soapHandler) ServeHTTP(w http.ResponseWriter, r *http.Request) {
	if r.Method != http.MethodPost || r.URL.Path != simulator.Map.Path {
		h.next.ServeHTTP(w, r)
		return
	}
	body, err := io.ReadAll(r.Body)
	_ = r.Body.Close()
	if err != nil {
		w.WriteHeader(http.StatusBadRequest)
		return
	}
	r.Body = io.NopCloser(bytes.NewReader(body))
	c := readCall(body)
	last.remember(c.method, body)
	if delay := h.controls.arrived(c.method); delay > 0 {
		time.Sleep(delay)
	}
	a := h.controls.take(c.method)
	if a == nil {
		if !serveDiskCall(w, c.method, body) && !serveMachineCall(w, c.method, body) &&
			!serveCreateCall(w, r, c.method, body, h.next) &&
			!serveFamilyCall(w, r, c.method, body, h.next) && !serveImportCall(w, c.method, body) {
			done := afterDiskRemovals(c, body)
			kept := afterSlotKeepingEdits(c, body)
			h.next.ServeHTTP(w, r)
			done()
			kept()
		}
		return
	}
	switch a.kind {
	case actionCut:
		cut(w)
	case actionReply:
		w.WriteHeader(a.status)
		_, _ = w.Write(a.body)
	case actionFault:
		fault, err := newFault(a.fault)
		if err != nil {
			http.Error(w, err.Error(), http.StatusInternalServerError)
			return
		}
		fillFault(fault, a.task, c.this)
		if a.fault == "NotAuthenticated" {
			endSession(r)
		}
		writeFault(w, a.message, fault)
	}
}
