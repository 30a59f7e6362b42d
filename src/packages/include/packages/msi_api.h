// The installer's access to the Windows Installer: installed products,
// features and components, session properties and states, summary
// information and the Binary table.
//
// RawWinApi is one call per msi.dll function, results returned unchanged;
// WinApi converts strings, runs the Windows Installer's buffer protocols and
// turns every failure into a thrown Common::Error (module 0x256, the failing
// result as its Windows-error cause). Handles handed out (summary
// information, active database) belong to the caller, who closes them with
// MsiCloseHandle; handles opened inside an operation are closed before it
// returns, also when it throws.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <msiquery.h>

#include "foundation/non_copyable.h"

namespace MsiApi {

class RawWinApi : public Common::NonCopyable {
public:
    virtual ~RawWinApi() = default;
    // The output strings are meaningful only for status 0.
    virtual UINT EnumProducts(DWORD index, std::wstring& product) = 0;
    virtual UINT EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product) = 0;
    virtual UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                              std::wstring& parent) = 0;
    virtual INSTALLSTATE QueryProductState(const std::wstring& product) = 0;
    virtual INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) = 0;
    virtual INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                          wchar_t* buffer, DWORD& size) = 0;
    virtual UINT GetProductInfo(const std::wstring& product, const std::wstring& attribute, wchar_t* buffer,
                                DWORD& size) = 0;
    virtual MSICONDITION EvaluateCondition(MSIHANDLE session, const std::wstring& condition) = 0;
    virtual UINT GetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE& installed,
                                 INSTALLSTATE& action) = 0;
    virtual UINT SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state) = 0;
    virtual UINT GetComponentState(MSIHANDLE session, const std::wstring& component, INSTALLSTATE& installed,
                                   INSTALLSTATE& action) = 0;
    virtual BOOL GetMode(MSIHANDLE session, MSIRUNMODE mode) = 0;
    virtual UINT GetProperty(MSIHANDLE session, const std::wstring& name, wchar_t* buffer, DWORD& size) = 0;
    virtual UINT SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value) = 0;
    virtual MSIHANDLE GetActiveDatabase(MSIHANDLE session) = 0;
    // `path` null: the summary of the open database.
    virtual UINT GetSummaryInformation(MSIHANDLE database, const wchar_t* path, MSIHANDLE& summary) = 0;
    virtual UINT SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT& type, INT& number, FILETIME& time,
                                        wchar_t* buffer, DWORD& size) = 0;
    virtual UINT DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE& view) = 0;
    virtual UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) = 0;
    virtual UINT ViewFetch(MSIHANDLE view, MSIHANDLE& record) = 0;
    virtual UINT ViewClose(MSIHANDLE view) = 0;
    // Offers the vector's whole size; `read` gets the count read.
    virtual UINT RecordReadStream(MSIHANDLE record, UINT field, std::vector<char>& buffer, DWORD& read) = 0;
    virtual UINT RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) = 0;
};

class RawWinApiImpl : public RawWinApi {
public:
    UINT EnumProducts(DWORD index, std::wstring& product) override;
    UINT EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product) override;
    UINT EnumFeatures(const std::wstring& product, DWORD index, std::wstring& feature,
                      std::wstring& parent) override;
    INSTALLSTATE QueryProductState(const std::wstring& product) override;
    INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) override;
    INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component, wchar_t* buffer,
                                  DWORD& size) override;
    UINT GetProductInfo(const std::wstring& product, const std::wstring& attribute, wchar_t* buffer,
                        DWORD& size) override;
    MSICONDITION EvaluateCondition(MSIHANDLE session, const std::wstring& condition) override;
    UINT GetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE& installed,
                         INSTALLSTATE& action) override;
    UINT SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state) override;
    UINT GetComponentState(MSIHANDLE session, const std::wstring& component, INSTALLSTATE& installed,
                           INSTALLSTATE& action) override;
    BOOL GetMode(MSIHANDLE session, MSIRUNMODE mode) override;
    UINT GetProperty(MSIHANDLE session, const std::wstring& name, wchar_t* buffer, DWORD& size) override;
    UINT SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value) override;
    MSIHANDLE GetActiveDatabase(MSIHANDLE session) override;
    UINT GetSummaryInformation(MSIHANDLE database, const wchar_t* path, MSIHANDLE& summary) override;
    UINT SummaryInfoGetProperty(MSIHANDLE summary, UINT property, UINT& type, INT& number, FILETIME& time,
                                wchar_t* buffer, DWORD& size) override;
    UINT DatabaseOpenView(MSIHANDLE database, const std::wstring& query, MSIHANDLE& view) override;
    UINT ViewExecute(MSIHANDLE view, MSIHANDLE parameters) override;
    UINT ViewFetch(MSIHANDLE view, MSIHANDLE& record) override;
    UINT ViewClose(MSIHANDLE view) override;
    UINT RecordReadStream(MSIHANDLE record, UINT field, std::vector<char>& buffer, DWORD& read) override;
    UINT RecordSetStream(MSIHANDLE record, UINT field, const std::wstring& path) override;
};

// Feature name to its INSTALLSTATE, in name order.
using FeatureStates = std::map<std::wstring, INSTALLSTATE>;

class WinApi : public Common::NonCopyable {
public:
    virtual ~WinApi() = default;
    // True with a code; false past the last product (no error).
    virtual bool EnumProducts(DWORD index, std::wstring& product) = 0;
    virtual bool EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product) = 0;
    // Answered as the Windows Installer gives it; never throws.
    virtual INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) = 0;
    virtual void GetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE& installed,
                                 INSTALLSTATE& action) = 0;
    virtual void SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state) = 0;
    virtual void GetComponentState(MSIHANDLE session, const std::wstring& component, INSTALLSTATE& installed,
                                   INSTALLSTATE& action) = 0;
    virtual bool GetMode(MSIHANDLE session, MSIRUNMODE mode) = 0;
    virtual std::unique_ptr<FeatureStates> GetFeatureStates(const std::wstring& product) = 0;
    virtual std::wstring GetProductInfo(const std::wstring& product, const std::wstring& attribute) = 0;
    // INSTALLSTATE_DEFAULT (5) means installed; never throws.
    virtual INSTALLSTATE GetProductState(const std::wstring& product) = 0;
    // The component's state; `path` empty when the state is unknown. Never throws.
    virtual INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                          std::wstring& path) = 0;
    virtual std::wstring GetProperty(MSIHANDLE session, const std::wstring& name) = 0;
    virtual void SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value) = 0;
    virtual MSIHANDLE GetActiveDatabase(MSIHANDLE session) = 0;
    virtual MSIHANDLE GetSummaryInformation(const std::wstring& packagePath) = 0;
    virtual MSIHANDLE GetSummaryInformation(MSIHANDLE database) = 0;
    // Only string properties: another type throws 0x2560005 without a cause.
    virtual std::wstring GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property) = 0;
    // Writes the Binary row's stream to a file; on failure no file is left
    // at `path` (an earlier file there is replaced only on success).
    virtual void ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& name,
                                                  const std::wstring& path) = 0;
    // Inserts a Binary row; the caller commits the database.
    virtual void LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path, const std::wstring& name) = 0;
};

class WinApiImpl : public WinApi {
public:
    explicit WinApiImpl(std::shared_ptr<RawWinApi> raw);
    bool EnumProducts(DWORD index, std::wstring& product) override;
    bool EnumRelatedProducts(const std::wstring& upgradeCode, DWORD index, std::wstring& product) override;
    INSTALLSTATE QueryFeatureState(const std::wstring& product, const std::wstring& feature) override;
    void GetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE& installed,
                         INSTALLSTATE& action) override;
    void SetFeatureState(MSIHANDLE session, const std::wstring& feature, INSTALLSTATE state) override;
    void GetComponentState(MSIHANDLE session, const std::wstring& component, INSTALLSTATE& installed,
                           INSTALLSTATE& action) override;
    bool GetMode(MSIHANDLE session, MSIRUNMODE mode) override;
    std::unique_ptr<FeatureStates> GetFeatureStates(const std::wstring& product) override;
    std::wstring GetProductInfo(const std::wstring& product, const std::wstring& attribute) override;
    INSTALLSTATE GetProductState(const std::wstring& product) override;
    INSTALLSTATE GetComponentPath(const std::wstring& product, const std::wstring& component,
                                  std::wstring& path) override;
    std::wstring GetProperty(MSIHANDLE session, const std::wstring& name) override;
    void SetProperty(MSIHANDLE session, const std::wstring& name, const std::wstring& value) override;
    MSIHANDLE GetActiveDatabase(MSIHANDLE session) override;
    MSIHANDLE GetSummaryInformation(const std::wstring& packagePath) override;
    MSIHANDLE GetSummaryInformation(MSIHANDLE database) override;
    std::wstring GetStringSummaryInfoProperty(MSIHANDLE summary, UINT property) override;
    void ExtractDataFromBinaryTableToFile(MSIHANDLE database, const std::wstring& name,
                                          const std::wstring& path) override;
    void LoadFileToBinaryTable(MSIHANDLE database, const std::wstring& path, const std::wstring& name) override;

private:
    std::shared_ptr<RawWinApi> raw_;
};

// A new wrapper over the process's one RawWinApiImpl (made on the first call;
// safe to call from several threads at once).
std::shared_ptr<WinApi> CreateWinApi();

}  // namespace MsiApi
