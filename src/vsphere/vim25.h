// The vim25 interface of the vSphere web services, as far as this library
// calls it, in soapcpp2's interface-header language. The build generates the
// C++ client binding from it (src/vsphere/CMakeLists.txt). Each area keeps
// its types and operations in a header of its own, imported here, so that
// new calls add a header or extend one without touching the others.
//
// Field names and types follow the vim25 schema; members that the server
// may leave out are pointers or vectors, so that a reply lacking them still
// reads (members this binding does not declare are skipped when read).
//
// Polymorphism: every class derives from xsd__anyType, and the XSD
// primitives and ArrayOf... lists have wrapper classes, so that a value in an
// anyType slot (a property value, a task result, a fault in a detail) arrives
// as the class that its xsi:type names. A class the server sends in such a
// slot must be declared here: an undeclared one arrives as a bare
// xsd__anyType holding its raw XML.

//gsoap ns1 schema namespace: urn:vim25
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 schema attributeForm: unqualified

//gsoap ns1 service name: VimBinding
//gsoap ns1 service type: VimPortType
//gsoap ns1 service namespace: urn:vim25
//gsoap ns1 service style: document
//gsoap ns1 service encoding: literal

#import "stlvector.h"

// The detail of a SOAP fault: the vim25 fault object, whichever element
// carries it (the server names the element after the class, "...Fault"),
// with its binding type id; anything else is kept as raw XML.
struct SOAP_ENV__Detail
{
    int __type;
    void* __fault;
    _XML __any;
};
#import "vim25_core.h"
#import "vim25_faults.h"
#import "vim25_properties.h"
#import "vim25_tasks.h"
#import "vim25_session.h"
#import "vim25_disks.h"
#import "vim25_collector.h"
#import "vim25_inventory.h"
#import "vim25_host.h"
#import "vim25_vapps.h"
#import "vim25_devices.h"
#import "vim25_storage.h"
#import "vim25_leases.h"
#import "vim25_guest.h"
#import "vim25_machines.h"
#import "vim25_vmops.h"
#import "vim25_client.h"
#import "vim25_vmdev.h"
#import "vim25_family.h"
#import "vim25_create.h"
#import "vim25_import.h"
#import "vim25_machine_family.h"
#import "vim25_ovf.h"
