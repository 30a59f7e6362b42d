// The shape of a check that belongs to one setting: it either fails its batch
// or parks its error on that setting's object, as chosen at construction.
#pragma once

#include "foundation/error.h"
#include "logic/operation.h"

namespace EnterpriseInstaller {

// Execute runs ExecuteUnsafe. With the rethrow flag set its error fails the
// batch; otherwise the error goes to ParkError and the batch goes on. A check
// that clears an earlier error when it passes says so in OnPassed.
class CheckingOperation : public Operation {
public:
    explicit CheckingOperation(bool rethrow) : rethrow_(rethrow) {}

    void Execute(OperationHandler& handler) final;
    void Cancel() override {}

protected:
    virtual void ExecuteUnsafe(OperationHandler& handler) = 0;
    // The setting's object keeps the error (an empty error clears it).
    virtual void ParkError(const Common::Error& error) = 0;
    // After a check that passed; the default leaves a parked error alone.
    virtual void OnPassed() {}

private:
    bool rethrow_;
};

}  // namespace EnterpriseInstaller
