// Reading a package's tables through the stand-in's own query calls, for the
// parts of the stand-in that read packages (the installation engine, the
// recording of an installed package). Private to platform/msi.
#pragma once

#include <string>
#include <vector>

#include <msidefs.h>
#include <msiquery.h>

namespace winsim::msi {

using PackageRow = std::vector<std::wstring>;

// Closes its handle when it goes.
class PackageHandle {
public:
    explicit PackageHandle(MSIHANDLE handle = 0) : handle_(handle) {}
    ~PackageHandle() { MsiCloseHandle(handle_); }
    PackageHandle(const PackageHandle&) = delete;
    PackageHandle& operator=(const PackageHandle&) = delete;
    MSIHANDLE Get() const { return handle_; }
    MSIHANDLE* Out() { return &handle_; }

private:
    MSIHANDLE handle_;
};

// A field of a record as text; empty when it cannot be read.
std::wstring PackageFieldText(MSIHANDLE record, UINT field);

// Every row of a query as text, `columns` fields each; a table the package
// lacks gives no rows. Throws std::runtime_error when the rows cannot be read.
std::vector<PackageRow> PackageRows(MSIHANDLE database, const wchar_t* sql, UINT columns);

}  // namespace winsim::msi
