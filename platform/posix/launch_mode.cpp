#include "platform/launch_mode.h"

namespace platform {

// A terminal window belongs to a shell or another program, which keeps its text.
LaunchMode launch_mode() noexcept { return LaunchMode::kShell; }

}  // namespace platform
