// The failure catalog: the failure numbers that a status can carry, and their messages.
#pragma once

namespace textio {

// Failure numbers of the catalog.
namespace failure {
inline constexpr int kAccessDenied = 9;
inline constexpr int kRecordTooLong = 22;
inline constexpr int kEndOfFile = 24;
inline constexpr int kCloseError = 28;
inline constexpr int kFileNotFound = 29;
inline constexpr int kOpenFailure = 30;
inline constexpr int kEndfileError = 33;
inline constexpr int kWriteError = 38;
inline constexpr int kReadError = 39;
inline constexpr int kNoMemory = 41;
inline constexpr int kNoSuchDevice = 42;
inline constexpr int kNameError = 43;
inline constexpr int kReadOnly = 47;
inline constexpr int kSyntax = 59;
inline constexpr int kConversion = 64;
}  // namespace failure

// The catalog's message format for a failure number ("%d" the channel number, "%s" its file
// name), or nullptr for a number that is not in the catalog.
const char* failure_message(int failure_number);

}  // namespace textio
