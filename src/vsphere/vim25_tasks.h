// vim25 tasks: the information of a Task object, read through its "info"
// properties.

enum ns1__TaskInfoState
{
    ns1__TaskInfoState__queued,
    ns1__TaskInfoState__running,
    ns1__TaskInfoState__success,
    ns1__TaskInfoState__error
};

// The state as the value of the property "info.state".
class ns1__TaskInfoState_ : public xsd__anyType
{ public:
    enum ns1__TaskInfoState __item;
};

// Has no fields of its own, so the reason shows only in the dynamic type of the object.
class ns1__TaskReason : public ns1__DynamicData
{ public:
};

class ns1__TaskInfo : public ns1__DynamicData
{ public:
    std::string key 1;
    ns1__ManagedObjectReference* task 1;
    ns1__LocalizableMessage* description 0;
    std::string* name 0;
    std::string* descriptionId 0;
    ns1__ManagedObjectReference* entity 0;
    std::string* entityName 0;
    std::vector<ns1__ManagedObjectReference*> locked 0;
    // Null means the reply held no state. That differs from queued, which is the enumerator with
    // value 0, so test the pointer before reading it.
    enum ns1__TaskInfoState* state 0;
    bool* cancelled 0;
    bool* cancelable 0;
    ns1__LocalizedMethodFault* error 0;
    // The type depends on the operation that ran, so a reader has to cast dynamically and expect
    // null.
    xsd__anyType* result 0;
    int* progress 0;
    ns1__TaskReason* reason 0;
    time_t* queueTime 0;
    time_t* startTime 0;
    time_t* completeTime 0;
    int* eventChainId 0;
    std::string* changeTag 0;
    std::string* parentTaskKey 0;
    std::string* rootTaskKey 0;
    std::string* activationId 0;
};
