// Reads the SAS program file that ari writes: one block per lead, each with its data lines, the
// starting values of its parms statement and its number in the title.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/block.h"
#include "fit/input/byte_source.h"
#include "fit/input/expected.h"

namespace fit {

struct ReadError {
  int line = 0;   // 1-based line of the file, 0 when the error belongs to no single line
  int block = 0;  // 1-based position of the block in the file, 0 when outside any block
  std::string message;
  // The file ends inside a block (or a statement after the first block) that it would otherwise
  // have finished: the file was cut short there, and the blocks before it are complete.
  bool cut_short = false;
};

struct SasProgram {
  std::vector<Block> blocks;     // the complete blocks, in increasing block number
  std::optional<ReadError> cut;  // where the file was cut short, if it was
  // Where the reading stopped before the end of the file, after the complete blocks: at text
  // after the last block, or at a limit of fit/input/read_limits.h that a line, a statement, a
  // block or the file goes beyond. What follows is not read.
  std::optional<ReadError> stopped;
};

// "line 47, block 3: <message>" (the parts that are known).
std::string describe(const ReadError& error);

// Reads a file line by line (fit/input/line_reader.h: line ends, the byte order mark, the
// end-of-file mark; a text whose lines end in CR alone is refused, the error saying so). A number
// of a data line or a parms statement that is too large or too small for a double is an error
// that says it is out of range. A first line that cannot begin a block ends the reading at once.
// A file cut short inside a block gives the blocks before the cut and the error that the cut
// caused. After the last complete block, text that begins no block (and is followed by none), or
// a limit that the file goes beyond, gives the blocks before it and, as `stopped`, the line it
// begins on; a limit reached before any block is complete is an error. Any other error (a block
// number repeated included, named at its second block in file order) gives no blocks. A file
// without any block is an error. When the source fails, the result is what the bytes before the
// failure give: the caller asks the source.
Expected<SasProgram, ReadError> read_sas_program(ByteSource& source) noexcept;

// The same for the whole text of a file in memory.
Expected<SasProgram, ReadError> read_sas_program(std::string_view text) noexcept;

// One number of a data line or a parms statement: an optional sign, digits with an optional
// decimal point and an optional exponent. False for anything else, or a value out of range.
bool parse_number(std::string_view token, double& value) noexcept;

}  // namespace fit
