package main

import (
	"net/http"
	"sync"
)

// lastRequests keeps the body of the latest call of each method, so that a
// test can see what a client sent (the control /last?method=M answers it,
// empty when none came).
type lastRequests struct {
	mu     sync.Mutex
	bodies map[string][]byte
}

var last = &lastRequests{bodies: map[string][]byte{}}

func (l *lastRequests) remember(method string, body []byte) {
	l.mu.Lock()
	defer l.mu.Unlock()
	l.bodies[method] = append([]byte(nil), body...)
}

func (l *lastRequests) body(r *http.Request) string {
	method := required(r, "method")
	l.mu.Lock()
	defer l.mu.Unlock()
	return string(l.bodies[method])
}
