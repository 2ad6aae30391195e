/*
 * Builds the command registry by letting register_app_commands fill an empty one.
 */
#include "core/commands.h"

namespace zunavo {

void register_app_commands(CommandRegistry& r);

CommandRegistry build_command_registry() {
    CommandRegistry r;
    register_app_commands(r);
    return r;
}

}  // namespace zunavo
