// vim25 inventory values read from hosts: a host's connection state and its
// CPUID records ("hardware.cpuFeature").

// A host's connection state as a property value ("runtime.connectionState"):
// kept as its text (connected, disconnected, notResponding), so that a state
// this binding does not know still arrives and can be reported.
class ns1__HostSystemConnectionState : public xsd__anySimpleType
{ public:
    std::string __item;
};

// One CPUID leaf of a host: each register as 32 binary digits in groups of
// four joined by ":", highest bit first.
class ns1__HostCpuIdInfo : public ns1__DynamicData
{ public:
    int level 1;
    std::string* vendor 0;
    std::string* eax 0;
    std::string* ebx 0;
    std::string* ecx 0;
    std::string* edx 0;
};

class ns1__ArrayOfHostCpuIdInfo : public xsd__anyType
{ public:
    std::vector<ns1__HostCpuIdInfo*> HostCpuIdInfo 0;
};
