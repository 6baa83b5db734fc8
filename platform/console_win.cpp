#include "platform/console.h"

// Qt's own handler stays on Windows (see the header), and with it one write per message.

namespace platform {

void installConsole()
{
}

ConsoleBatch::ConsoleBatch() = default;

ConsoleBatch::~ConsoleBatch() = default;

void ConsoleBatch::flush()
{
}

}  // namespace platform
