// Error codes of the Windows Installer wrapper (module 0x256) and of the
// simple database layer (module 0x22D, shared by its MSI and SQLite back ends).
#pragma once

#include <cstdint>

namespace MsiApi::ErrorCode {

inline constexpr uint32_t GetProductInfo = 0x2560001;
inline constexpr uint32_t GetFeature = 0x2560002;
inline constexpr uint32_t PackageSummary = 0x2560003;
inline constexpr uint32_t PathSummary = 0x2560004;
inline constexpr uint32_t SummaryProperty = 0x2560005;
inline constexpr uint32_t GetProperty = 0x2560006;
inline constexpr uint32_t SetProperty = 0x2560007;
inline constexpr uint32_t ExtractStream = 0x2560008;
inline constexpr uint32_t LoadFile = 0x2560009;
inline constexpr uint32_t GetFeatureState = 0x256000A;
inline constexpr uint32_t SetFeatureState = 0x256000B;
inline constexpr uint32_t GetComponentState = 0x256000C;
inline constexpr uint32_t EnumProducts = 0x256000D;
inline constexpr uint32_t EnumRelatedProducts = 0x256000E;

}  // namespace MsiApi::ErrorCode

namespace SimpleDB::ErrorCode {

inline constexpr uint32_t MsiErrorText = 0x22D0000;    // cause: the Windows Installer's error record
inline constexpr uint32_t Constraint = 0x22D0001;      // SQLite step failed with SQLITE_CONSTRAINT
inline constexpr uint32_t Sqlite = 0x22D0003;          // SQLite open, prepare, step or text failure
inline constexpr uint32_t NoInsertValues = 0x22D0004;
inline constexpr uint32_t CannotOpenMsi = 0x22D0006;
inline constexpr uint32_t CannotOpenView = 0x22D0007;
inline constexpr uint32_t CannotExecute = 0x22D0008;
inline constexpr uint32_t CannotFetch = 0x22D0009;
inline constexpr uint32_t CannotGetText = 0x22D000A;
inline constexpr uint32_t ColumnTypeMismatch = 0x22D000B;
inline constexpr uint32_t NoUpdateValues = 0x22D000C;
inline constexpr uint32_t EmptyMsiValue = 0x22D000D;

}  // namespace SimpleDB::ErrorCode
