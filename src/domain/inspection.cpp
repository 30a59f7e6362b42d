/*
 * Runs guarded checks in the order they were added and hands their messages to one consumer;
 * separately, it keeps inspectors under ids for lookup. Execute puts a proxy between the
 * inspectors and the consumer, which is how it learns that a blocking message went by. A handler,
 * when given, hears of start, finish and failure; without one, a failure turns into a log entry
 * and a warning message.
 */
#include "domain/inspection.h"

#include "domain_error.h"
#include "logging/log.h"

namespace {

// Passes every message on and notes whether one was blocking.
class ErrorTriggerProxyConsumer : public EnterpriseInstaller::MessageConsumer, public Common::NonCopyable {
public:
    explicit ErrorTriggerProxyConsumer(EnterpriseInstaller::MessageConsumer& inner) : inner_(inner) {}
    void Consume(const EnterpriseInstaller::Message& message) override
    {
        if (message.severity == EnterpriseInstaller::MessageSeverity::Blocking)
            triggered_ = true;
        inner_.Consume(message);
    }
    bool Triggered() const { return triggered_; }

private:
    EnterpriseInstaller::MessageConsumer& inner_;
    bool triggered_ = false;
};

}  // namespace

// The handler may be null and is not owned: it has to outlive the last Execute.
EnterpriseInstaller::InspectionOperation::InspectionOperation(bool stopOnBlocking, InspectionHandler* handler)
    : stopOnBlocking_(stopOnBlocking), handler_(handler)
{
}

void EnterpriseInstaller::InspectionOperation::AddInspector(std::shared_ptr<Inspector> inspector)
{
    if (!inspector)
        throw Detail::InternalError(COMMON_LOCATION);
    // An unconditional inspector gets a condition too, so Execute can call Check on every entry
    // without a null test.
    entries_.emplace_back(InstSupp::AlwaysTrueCondition(), std::move(inspector));
}

void EnterpriseInstaller::InspectionOperation::AddInspector(std::shared_ptr<InstSupp::Condition> condition,
                                                            std::shared_ptr<Inspector> inspector)
{
    if (!condition || !inspector)
        throw Detail::InternalError(COMMON_LOCATION);
    entries_.emplace_back(std::move(condition), std::move(inspector));
}

void EnterpriseInstaller::InspectionOperation::Execute(MessageConsumer& consumer)
{
    // Made anew for each call, so a blocking message from an earlier Execute cannot stop this one.
    ErrorTriggerProxyConsumer proxy(consumer);
    for (const auto& [condition, inspector] : entries_) {
        const std::string name = inspector->GetName();
        // Checked outside the try: an error thrown by a condition ends the whole run and reaches
        // the caller.
        if (!condition->Check())
            continue;
        try {
            if (handler_ != nullptr)
                handler_->OnStart(name);
            inspector->Examine(proxy);
            if (handler_ != nullptr)
                handler_->OnFinish(name);
        } catch (const Common::Error& error) {
            if (handler_ != nullptr) {
                handler_->OnError(name, error);
            } else {
                const std::string text = Common::ErrorToUtf8(error);
                LOG_WARNING(nullptr, "Inspector '%s' could not check:\n%s", name.c_str(), text.c_str());
                proxy.Consume(Message{MessageSeverity::Warning, Detail::CatalogueText(Msg::kInspectorCouldNotCheck,
                                                                     Common::FromUtf8String(name),
                                                                     error.GetDescription())});
            }
        }
        // Also reached after a caught error, so an inspector that reported a blocking message and
        // then threw still ends the run.
        if (stopOnBlocking_ && proxy.Triggered())
            return;
    }
}

bool EnterpriseInstaller::MemoryInspectorRepository::Has(const std::wstring& id) const
{
    return inspectors_.count(id) != 0;
}

EnterpriseInstaller::InspectorPtr EnterpriseInstaller::MemoryInspectorRepository::GetById(const std::wstring& id) const
{
    const auto found = inspectors_.find(id);
    if (found == inspectors_.end())
        throw Common::Error(COMMON_LOCATION, ErrorCode::InspectorNotFound,
                            Detail::CatalogueText(Msg::kInspectorNotFoundInRepository, id));
    return found->second;
}

void EnterpriseInstaller::MemoryInspectorRepository::Add(const std::wstring& id, InspectorPtr inspector)
{
    // Tested before the null check: a null inspector under a known id is ignored, under a new id
    // it throws.
    if (Has(id))
        return;
    if (!inspector)
        throw Detail::InternalError(COMMON_LOCATION);
    if (!inspectors_.emplace(id, std::move(inspector)).second)
        throw Detail::InternalError(COMMON_LOCATION);
}
