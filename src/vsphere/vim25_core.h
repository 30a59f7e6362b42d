// vim25 core: the polymorphic base, the XSD primitive wrappers, the
// managed-object reference and the ArrayOf... lists.

class xsd__anyType
{ public:
    _XML __item;  // the raw XML of a value whose type is not declared
};

class xsd__anySimpleType : public xsd__anyType
{ public:
};

class xsd__string : public xsd__anySimpleType
{ public:
    std::string __item;
};

class xsd__boolean : public xsd__anySimpleType
{ public:
    bool __item;
};

class xsd__byte : public xsd__anySimpleType
{ public:
    char __item;
};

class xsd__short : public xsd__anySimpleType
{ public:
    short __item;
};

class xsd__int : public xsd__anySimpleType
{ public:
    int __item;
};

class xsd__long : public xsd__anySimpleType
{ public:
    LONG64 __item;
};

class xsd__float : public xsd__anySimpleType
{ public:
    float __item;
};

class xsd__double : public xsd__anySimpleType
{ public:
    double __item;
};

class xsd__dateTime : public xsd__anySimpleType
{ public:
    time_t __item;
};

// The reference to a managed object: its id as text, its type as the
// attribute "type".
class ns1__ManagedObjectReference : public xsd__anyType
{ public:
    std::string __item;
    @std::string* type 0;
};

// The base of the vim25 data objects.
class ns1__DynamicData : public xsd__anyType
{ public:
    std::string* dynamicType 0;
};

class ns1__ArrayOfString : public xsd__anyType
{ public:
    std::vector<std::string> string 0;
};

class ns1__ArrayOfInt : public xsd__anyType
{ public:
    std::vector<int> int_ 0;
};

class ns1__ArrayOfLong : public xsd__anyType
{ public:
    std::vector<LONG64> long_ 0;
};

class ns1__ArrayOfBoolean : public xsd__anyType
{ public:
    std::vector<bool> boolean 0;
};

class ns1__ArrayOfManagedObjectReference : public xsd__anyType
{ public:
    std::vector<ns1__ManagedObjectReference*> ManagedObjectReference 0;
};

class ns1__KeyAnyValue : public ns1__DynamicData
{ public:
    std::string key 1;
    xsd__anyType* value 0;
};

class ns1__LocalizableMessage : public ns1__DynamicData
{ public:
    std::string key 1;
    std::vector<ns1__KeyAnyValue*> arg 0;
    std::string* message 0;
};

class ns1__ArrayOfLocalizableMessage : public xsd__anyType
{ public:
    std::vector<ns1__LocalizableMessage*> LocalizableMessage 0;
};
