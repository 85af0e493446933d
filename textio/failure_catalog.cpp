/*
 * Maps a failure number to a constant message format whose %d and %s are later replaced by
 * format_report itself, without printf, so a row may also hold no placeholder, as the one for
 * kNoMemory does.
 */
#include "textio/failure_catalog.h"

namespace textio {

namespace {

struct CatalogRow {
  int number;
  const char* text;
};

// A second row with the same number would never be found, as the search stops at the first match;
// the order of the rows is otherwise free.
constexpr CatalogRow kCatalog[] = {
    {failure::kAccessDenied, "permission to access file denied, unit %d, file %s"},
    {failure::kRecordTooLong, "input record too long, unit %d, file %s"},
    {failure::kEndOfFile, "end-of-file during read, unit %d, file %s"},
    {failure::kCloseError, "CLOSE error, unit %d, file %s"},
    {failure::kFileNotFound, "file not found, unit %d, file %s"},
    {failure::kOpenFailure, "open failure, unit %d, file %s"},
    {failure::kEndfileError, "ENDFILE error, unit %d, file %s"},
    {failure::kWriteError, "error during write, unit %d, file %s"},
    {failure::kReadError, "error during read, unit %d, file %s"},
    {failure::kNoMemory, "insufficient virtual memory"},
    {failure::kNoSuchDevice, "no such device, unit %d, file %s"},
    {failure::kNameError,
     "file name speci"
     "fication error, unit %d, file %s"},
    {failure::kReadOnly, "write to READONLY file, unit %d, file %s"},
    {failure::kSyntax, "list-directed I/O syntax error, unit %d, file %s"},
    {failure::kConversion, "input conversion error, unit %d, file %s"},
};

}  // namespace

const char* failure_message(int failure_number) {
  for (const CatalogRow& row : kCatalog) {
    if (row.number == failure_number) return row.text;
  }
  // format_report tests for this null and puts a general text in its place.
  return nullptr;
}

}  // namespace textio
