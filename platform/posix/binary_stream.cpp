// POSIX streams write their bytes unchanged already.
#include "platform/binary_stream.h"

namespace platform {

bool make_stream_binary(std::FILE*) noexcept { return true; }

}  // namespace platform
