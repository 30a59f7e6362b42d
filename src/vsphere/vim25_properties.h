// vim25 property collector: the specifications of RetrieveProperties and the
// object contents it answers.

class ns1__SelectionSpec : public ns1__DynamicData
{ public:
    std::string* name 0;
};

// Deriving from SelectionSpec lets full traversals and bare names share one selectSet. A bare
// SelectionSpec carrying the name of a traversal refers back to it, which is how a recursive walk,
// such as folders within folders, is written without endless nesting.
class ns1__TraversalSpec : public ns1__SelectionSpec
{ public:
    std::string type 1;
    std::string path 1;
    bool* skip 0;
    std::vector<ns1__SelectionSpec*> selectSet 0;
};

class ns1__PropertySpec : public ns1__DynamicData
{ public:
    std::string type 1;
    // With this true the paths in pathSet are not needed; otherwise pathSet lists what to fetch.
    bool* all 0;
    std::vector<std::string> pathSet 0;
};

class ns1__ObjectSpec : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* obj 1;
    bool* skip 0;
    std::vector<ns1__SelectionSpec*> selectSet 0;
};

class ns1__PropertyFilterSpec : public ns1__DynamicData
{ public:
    std::vector<ns1__PropertySpec*> propSet 1;
    // Names the starting objects, while propSet above says what to read from each type reached.
    std::vector<ns1__ObjectSpec*> objectSet 1;
    bool* reportMissingObjectsInResults 0;
};

class ns1__DynamicProperty : public xsd__anyType
{ public:
    std::string name 1;
    // Holds whichever declared class the xsi:type names, including the ArrayOf wrappers and the
    // text-valued states. Check for null and for the type before a cast.
    xsd__anyType* val 0;
};

class ns1__MissingProperty : public ns1__DynamicData
{ public:
    std::string path 1;
    ns1__LocalizedMethodFault* fault 0;
};

class ns1__ObjectContent : public ns1__DynamicData
{ public:
    ns1__ManagedObjectReference* obj 0;
    std::vector<ns1__DynamicProperty*> propSet 0;
    // Properties that could not be read are listed here with their fault, so a path absent from
    // propSet should be looked up here as well.
    std::vector<ns1__MissingProperty*> missingSet 0;
};

class ns1__RetrievePropertiesRequestType : public xsd__anyType
{ public:
    ns1__ManagedObjectReference* _USCOREthis 1;
    std::vector<ns1__PropertyFilterSpec*> specSet 1;
};

class _ns1__RetrievePropertiesResponse
{ public:
    std::vector<ns1__ObjectContent*> returnval 0;
};

//gsoap ns1 service method-action: RetrieveProperties "urn:vim25/8.0.0.1"
int __ns1__RetrieveProperties(
    ns1__RetrievePropertiesRequestType* ns1__RetrieveProperties,
    _ns1__RetrievePropertiesResponse& ns1__RetrievePropertiesResponse);
