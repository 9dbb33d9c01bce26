// Entry point of the lunvor-desktop executable.
#include "app/run.h"

namespace lunvor_desktop {

/// Calls run and nothing else; run does not return while the application runs.
[[noreturn]] void main() { lunvor::run(); }

}  // namespace lunvor_desktop

int main() { lunvor_desktop::main(); }
