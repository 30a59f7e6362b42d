// The XML namespace table of the vim25 binding. gSOAP's run time links to
// this one table by name; the proxy class carries a copy of its own.
#include "VimBinding.nsmap"
