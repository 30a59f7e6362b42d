// vim25 host facts: the network configuration of a host ("config.network"
// and "config.network.pnic") and the summary of a datastore ("summary");
// the virtual devices are in vim25_devices.h. Texts the server may leave out
// are pointers where their absence means something ("an adapter without a
// key"), plain texts where it reads as empty.

class ns1__HostIpConfig : public ns1__DynamicData
{ public:
    bool dhcp 0;
    // Null when the server leaves the element out, so a missing address can be told from an empty
    // one. Check the pointer before reading it.
    std::string* ipAddress 0;
    std::string* subnetMask 0;
};

// Used twice: directly on an adapter and inside its specification. A reader has to choose which of
// the two it means.
class ns1__PhysicalNicLinkInfo : public ns1__DynamicData
{ public:
    int speedMb 0;
    // An absent element reads as false, the same as half duplex; only the pointer to the whole
    // object shows that there is no link information.
    bool duplex 0;
};

class ns1__PhysicalNicSpec : public ns1__DynamicData
{ public:
    ns1__HostIpConfig* ip 0;
    ns1__PhysicalNicLinkInfo* linkSpeed 0;
};

class ns1__PhysicalNic : public ns1__DynamicData
{ public:
    std::string* key 0;
    std::string device 0;
    std::string pci 0;
    std::string* driver 0;
    // Null keeps "no link reported" apart from a reported speed of 0, which the plain number
    // inside could not do.
    ns1__PhysicalNicLinkInfo* linkSpeed 0;
    ns1__PhysicalNicSpec* spec 0;
    std::string mac 0;
};

// A property read as a whole arrives as one value, so the list needs a class of its own derived
// from xsd__anyType. The member's name is the XML name of the repeated element and cannot be
// changed freely.
class ns1__ArrayOfPhysicalNic : public xsd__anyType
{ public:
    std::vector<ns1__PhysicalNic*> PhysicalNic 0;
};

class ns1__DistributedVirtualSwitchPortConnection : public ns1__DynamicData
{ public:
    std::string switchUuid 0;
    std::string* portgroupKey 0;
    std::string* portKey 0;
    int* connectionCookie 0;
};

class ns1__HostVirtualNicSpec : public ns1__DynamicData
{ public:
    ns1__HostIpConfig* ip 0;
    std::string* mac 0;
    // Null unless the adapter's specification names a distributed switch port; test it before
    // following switchUuid.
    ns1__DistributedVirtualSwitchPortConnection* distributedVirtualPort 0;
    std::string* portgroup 0;
    int* mtu 0;
};

class ns1__HostVirtualNic : public ns1__DynamicData
{ public:
    std::string device 0;
    std::string* key 0;
    // Plain text here but a pointer in the specification below: an empty text covers a missing
    // name on this level.
    std::string portgroup 0;
    ns1__HostVirtualNicSpec* spec 0;
    std::string* port 0;
};

class ns1__HostPortGroupPort : public ns1__DynamicData
{ public:
    std::string* key 0;
    std::vector<std::string> mac 0;
    std::string type 0;
};

class ns1__HostPortGroupSpec : public ns1__DynamicData
{ public:
    std::string name 0;
    // A missing element also reads as 0, so 0 does not prove that the server sent a VLAN number.
    int vlanId 0;
    std::string vswitchName 0;
};

class ns1__HostPortGroup : public ns1__DynamicData
{ public:
    std::string* key 0;
    std::vector<ns1__HostPortGroupPort*> port 0;
    std::string* vswitch 0;
    // The group's name, VLAN and switch name are reached through this pointer, so one null here
    // hides all three.
    ns1__HostPortGroupSpec* spec 0;
};

// The members below hold pointers, for which these forward declarations are enough.
class ns1__HostVirtualSwitch;  // the switches: vim25_family.h
class ns1__HostProxySwitch;

class ns1__HostNetworkInfo : public ns1__DynamicData
{ public:
    std::vector<ns1__HostVirtualSwitch*> vswitch 0;
    std::vector<ns1__HostProxySwitch*> proxySwitch 0;
    std::vector<ns1__HostPortGroup*> portgroup 0;
    std::vector<ns1__PhysicalNic*> pnic 0;
    std::vector<ns1__HostVirtualNic*> vnic 0;
};

class ns1__DatastoreSummary : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* datastore 0;
    std::string name 0;
    std::string url 0;
    LONG64 capacity 0;
    LONG64 freeSpace 0;
    // Null means the server gave no figure, which differs from 0; capacity and freeSpace cannot
    // show that difference.
    LONG64* uncommitted 0;
    bool accessible 0;
    bool* multipleHostAccess 0;
    std::string type 0;
    std::string* maintenanceMode 0;
};
