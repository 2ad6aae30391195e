#include "core/commands.h"

namespace zunavo {

void register_app_commands(CommandRegistry& r);
void register_audio_commands(CommandRegistry& r);
void register_library_commands(CommandRegistry& r);
void register_playlists_commands(CommandRegistry& r);
void register_receiver_commands(CommandRegistry& r);
void register_scanner_commands(CommandRegistry& r);
void register_tags_commands(CommandRegistry& r);

CommandRegistry build_command_registry() {
    CommandRegistry r;
    register_app_commands(r);
    register_audio_commands(r);
    register_library_commands(r);
    register_playlists_commands(r);
    register_receiver_commands(r);
    register_scanner_commands(r);
    register_tags_commands(r);
    return r;
}

}  // namespace zunavo
