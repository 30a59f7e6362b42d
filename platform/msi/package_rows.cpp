/*
 * Turns the rows of a package query into vectors of text: PackageRows opens and runs the view,
 * fetches record after record and has PackageFieldText convert each field, with PackageHandle
 * closing the handles on every way out.
 */
#include "msi/package_rows.h"

#include <stdexcept>

#include "win32/text.h"

std::wstring winsim::msi::PackageFieldText(MSIHANDLE record, UINT field)
{
    DWORD size = 0;
    if (MsiRecordGetStringW(record, field, nullptr, &size) != ERROR_SUCCESS)
        return std::wstring();
    std::wstring text(size + 1, L'\0');
    ++size;
    MsiRecordGetStringW(record, field, text.data(), &size);
    text.resize(size);
    return text;
}

std::vector<winsim::msi::PackageRow> winsim::msi::PackageRows(MSIHANDLE database, const wchar_t* sql, UINT columns)
{
    std::vector<PackageRow> rows;
    PackageHandle view;
    if (MsiDatabaseOpenViewW(database, sql, view.Out()) != ERROR_SUCCESS)
        return rows;
    if (MsiViewExecute(view.Get(), 0) != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the package: " + winsim::WideToUtf8(sql));
    for (;;) {
        // Declared inside the loop, so each record is closed before the next one is fetched.
        PackageHandle record;
        const UINT result = MsiViewFetch(view.Get(), record.Out());
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS)
            throw std::runtime_error("cannot read the package: " + winsim::WideToUtf8(sql));
        PackageRow row;
        // Record fields count from 1, so field i ends up at row[i - 1].
        for (UINT i = 1; i <= columns; ++i)
            row.push_back(PackageFieldText(record.Get(), i));
        rows.push_back(std::move(row));
    }
    MsiViewClose(view.Get());
    return rows;
}
