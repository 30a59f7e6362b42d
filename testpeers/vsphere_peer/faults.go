package main

import (
	"bytes"
	"fmt"
	"net/http"
	"reflect"

	"github.com/vmware/govmomi/vim25"
	"github.com/vmware/govmomi/vim25/types"
	"github.com/vmware/govmomi/vim25/xml"
)

// Injected faults are written byte for byte as the simulator writes its own
// (Service.ServeSDK): status 500, a "soapenv" envelope that declares the
// soapenc, soapenv, xsd and xsi prefixes, faultcode "ServerFaultCode", and
// a detail element named after the fault class plus "Fault" in the urn:vim25
// namespace whose xsi:type is the class. A client that reads one reads both.

type faultEnvelope struct {
	XMLName xml.Name    `xml:"soapenv:Envelope"`
	Enc     string      `xml:"xmlns:soapenc,attr"`
	Env     string      `xml:"xmlns:soapenv,attr"`
	XSD     string      `xml:"xmlns:xsd,attr"`
	XSI     string      `xml:"xmlns:xsi,attr"`
	Body    interface{} `xml:"soapenv:Body"`
}

type faultElement struct {
	XMLName xml.Name `xml:"soapenv:Fault"`
	Code    string   `xml:"faultcode"`
	String  string   `xml:"faultstring"`
	Detail  struct {
		Fault *faultDetail
	} `xml:"detail"`
}

type faultDetail struct {
	Fault types.BaseMethodFault
}

func (d *faultDetail) MarshalXML(e *xml.Encoder, start xml.StartElement) error {
	kind := reflect.TypeOf(d.Fault).Elem().Name()
	start.Name.Local = kind + "Fault"
	start.Attr = append(start.Attr,
		xml.Attr{Name: xml.Name{Local: "xmlns"}, Value: "urn:" + vim25.Namespace},
		xml.Attr{Name: xml.Name{Local: "xsi:type"}, Value: kind})
	return e.EncodeElement(d.Fault, start)
}

// simulatorTexts are the fault strings the simulator gives its own faults;
// the others it sends with an empty one.
var simulatorTexts = map[string]string{
	"InvalidLogin": "Login failure",
}

// newFault makes a fault object of the vim25 class `name` (any fault class
// the vim25 types know).
func newFault(name string) (types.BaseMethodFault, error) {
	kind, ok := types.TypeFunc()(name)
	if !ok {
		return nil, fmt.Errorf("%q is no vim25 type", name)
	}
	fault, ok := reflect.New(kind).Interface().(types.BaseMethodFault)
	if !ok {
		return nil, fmt.Errorf("%q is no fault class", name)
	}
	return fault, nil
}

var referenceType = reflect.TypeOf(types.ManagedObjectReference{})

// fillFault sets the members a server fills in: the blocking task of
// TaskInProgress and its kin, and for the permission faults (NotAuthenticated
// among them) the object called and the privilege, as the simulator does.
func fillFault(fault types.BaseMethodFault, task string, this types.ManagedObjectReference) {
	v := reflect.ValueOf(fault).Elem()
	if field := v.FieldByName("Task"); task != "" && field.IsValid() && field.Type() == referenceType {
		field.Set(reflect.ValueOf(types.ManagedObjectReference{Type: "Task", Value: task}))
	}
	if field := v.FieldByName("Object"); field.IsValid() && field.Type() == referenceType {
		field.Set(reflect.ValueOf(this))
	}
	if field := v.FieldByName("PrivilegeId"); field.IsValid() && field.Kind() == reflect.String {
		field.SetString("System.View")
	}
}

func writeFault(w http.ResponseWriter, text string, fault types.BaseMethodFault) {
	element := &faultElement{Code: "ServerFaultCode", String: text}
	element.Detail.Fault = &faultDetail{Fault: fault}
	var out bytes.Buffer
	out.WriteString(xml.Header)
	encoder := xml.NewEncoder(&out)
	err := encoder.Encode(&faultEnvelope{
		Enc: "http://schemas.xmlsoap.org/soap/encoding/",
		Env: "http://schemas.xmlsoap.org/soap/envelope/",
		XSD: "http://www.w3.org/2001/XMLSchema",
		XSI: "http://www.w3.org/2001/XMLSchema-instance",
		Body: struct {
			Fault *faultElement
		}{element},
	})
	if err == nil {
		err = encoder.Flush()
	}
	if err != nil {
		http.Error(w, "the peer could not write the fault: "+err.Error(), http.StatusInternalServerError)
		return
	}
	w.WriteHeader(http.StatusInternalServerError)
	_, _ = w.Write(out.Bytes())
}
