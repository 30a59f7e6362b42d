// Option checks: small validators of the parsed command line. A check reads
// the options through the options processor and reports each bad
// combination as an issue to a consumer; it never throws for a bad command
// line and never stops anything itself (the front end decides). Errors of
// the processor or the specification pass through Execute unchanged.
//
// Every check of this file reports severity 2 and a catalogue text filled
// with option names and values; values are compared exactly (case-sensitive,
// untrimmed) and read only for options that were given.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/inst_supp.h"
#include "foundation/non_copyable.h"

namespace EnterpriseInstaller {

class Specification;

struct Issue {
    int32_t severity = 2;
    std::wstring text;
};

using IssueConsumer = InstSupp::Consumer<const Issue&>;

class Check {
public:
    virtual ~Check() = default;
    // Reports zero or more issues; may run any number of times, reading the
    // options anew each time.
    virtual void Execute(IssueConsumer& consumer) = 0;
};

class ChecksFactory {
public:
    virtual ~ChecksFactory() = default;
    // A new check for the exact name, or null for a name it does not know.
    virtual std::shared_ptr<Check> Create(const std::string& name) = 0;
};

}  // namespace EnterpriseInstaller

namespace Core {

// The pieces of `text` between separators, appended to `pieces` in order;
// empty pieces are kept, an empty text gives none. Where separators of the
// set overlap, the longest that matches wins. Throws Common::Error for an
// empty set or an empty separator.
void SplitBySet(const std::wstring& text, const std::set<std::wstring>& separators, std::vector<std::wstring>& pieces);
void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& pieces);

}  // namespace Core

// The items (UTF-8) each in `quote`, joined by `separator`; empty for none.
std::wstring JoinQuoted(const std::vector<std::string>& items, const std::wstring& separator, const std::wstring& quote);

namespace VexaInstaller {

class OptionsProcessor;

// Makes the checks by the names that option records carry (16 names).
class OptionsChecksFactory : public EnterpriseInstaller::ChecksFactory, public Common::NonCopyable {
public:
    OptionsChecksFactory(std::shared_ptr<OptionsProcessor> processor,
                         std::shared_ptr<EnterpriseInstaller::Specification> specification);

    std::shared_ptr<EnterpriseInstaller::Check> Create(const std::string& name) override;

private:
    std::shared_ptr<OptionsProcessor> processor_;
    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
    std::map<std::string, std::function<std::shared_ptr<EnterpriseInstaller::Check>()>> creators_;
};

// The verification of the command line: the unrecognised-option check
// first, then once each (in ascending byte order) every check that a given
// option names; names the factory does not know are skipped.
void VerifyCommandLine(const std::shared_ptr<OptionsProcessor>& processor,
                       const std::shared_ptr<EnterpriseInstaller::Specification>& specification,
                       EnterpriseInstaller::IssueConsumer& consumer);

// Keeps the issues in arrival order (the wizard's consumer) and logs each one.
class OptionsIssuesConsumer : public EnterpriseInstaller::IssueConsumer, public Common::NonCopyable {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    bool HasIssues() const { return !issues_.empty(); }
    std::vector<EnterpriseInstaller::Issue> GetIssues() const { return issues_; }
    void Clear() { issues_.clear(); }

private:
    std::vector<EnterpriseInstaller::Issue> issues_;
};

// Counts and logs the issues (the console's consumer).
class LogOptionsIssuesConsumer : public EnterpriseInstaller::IssueConsumer, public Common::NonCopyable {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    uint32_t count = 0;
};

// The console's verdict: Common::Error 0x627556 "Invalid parameters in the
// command-line." when any issue came, else the no-error value.
Common::Error CommandLineIssuesError(const LogOptionsIssuesConsumer& consumer);

class OptionCheckBase : public EnterpriseInstaller::Check, public Common::NonCopyable {
protected:
    explicit OptionCheckBase(std::shared_ptr<OptionsProcessor> processor) : processor_(std::move(processor)) {}
    bool Given(const std::string& name) const;
    std::wstring Value(const std::string& name) const;

    std::shared_ptr<OptionsProcessor> processor_;
};

// Every unrecognised token, as 3166; the value of a secret-looking option
// is masked.
class UnrecognizedOptionsCheck : public OptionCheckBase {
public:
    explicit UnrecognizedOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class BootstrapperOptionsCheck : public OptionCheckBase {
public:
    explicit BootstrapperOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class LanguageOptionsCheck : public OptionCheckBase {
public:
    explicit LanguageOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class ComponentsOptionsCheck : public OptionCheckBase {
public:
    ComponentsOptionsCheck(std::shared_ptr<OptionsProcessor> processor,
                           std::shared_ptr<EnterpriseInstaller::Specification> specification);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;

private:
    void CheckList(const std::string& option, const std::set<std::wstring>& known,
                   EnterpriseInstaller::IssueConsumer& consumer) const;

    std::shared_ptr<EnterpriseInstaller::Specification> specification_;
};

// A service account: mode option A ("system", "new", "custom"), login L,
// password P.
class AccountOptionsCheck : public OptionCheckBase {
public:
    AccountOptionsCheck(std::shared_ptr<OptionsProcessor> processor, std::string account, std::string login,
                        std::string password);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;

private:
    std::string account_;
    std::string login_;
    std::string password_;
};

class RegistrationOptionsCheck : public OptionCheckBase {
public:
    explicit RegistrationOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class HttpProxyOptionsCheck : public OptionCheckBase {
public:
    explicit HttpProxyOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class EsxiOptionsCheck : public OptionCheckBase {
public:
    explicit EsxiOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class ScanAgentOptionsCheck : public OptionCheckBase {
public:
    explicit ScanAgentOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class OrvanDbOptionsCheck : public OptionCheckBase {
public:
    explicit OrvanDbOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

class ScanServiceDbOptionsCheck : public OptionCheckBase {
public:
    explicit ScanServiceDbOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

// A TCP port: decimal digits only, 1 to 65535.
class PortOptionsCheck : public OptionCheckBase {
public:
    PortOptionsCheck(std::shared_ptr<OptionsProcessor> processor, std::string option);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;

private:
    std::string option_;
};

class CatalogDataMigrationOptionsCheck : public OptionCheckBase {
public:
    explicit CatalogDataMigrationOptionsCheck(std::shared_ptr<OptionsProcessor> processor);
    void Execute(EnterpriseInstaller::IssueConsumer& consumer) override;
};

}  // namespace VexaInstaller
