/*
 * Builds the table of commands by passing one registry through the registration function of each
 * area in turn.
 */
#include "core/commands.h"
#include "scanner/reimport.h"
#include "tags/commands.h"

namespace zunavo {

// Declared here and not through a header, so a changed signature must be changed here too or the
// link fails.
void register_app_commands(CommandRegistry& r);
void register_audio_commands(CommandRegistry& r);
void register_export_commands(CommandRegistry& r);
void register_library_commands(CommandRegistry& r);
void register_playlists_commands(CommandRegistry& r);
void register_radio_commands(CommandRegistry& r);
void register_receiver_commands(CommandRegistry& r);
void register_scanner_commands(CommandRegistry& r);

CommandRegistry build_command_registry() {
    CommandRegistry r;
    register_app_commands(r);
    register_audio_commands(r);
    register_export_commands(r);
    register_library_commands(r);
    register_playlists_commands(r);
    register_radio_commands(r);
    register_receiver_commands(r);
    register_scanner_commands(r);
    // The tag commands receive the scanner's reimport as an argument, which makes this the place
    // that joins the two.
    register_tags_commands(r, scanner::reimport_songs);
    return r;
}

}  // namespace zunavo
