/*
 * Leaves the command table unchanged; the casts only silence unused-parameter warnings.
 */
#include "lib/app.hpp"
#include "lib/shell_commands.hpp"

namespace tavelle {

void register_device_commands(CommandTable& table, App& app) {
    (void)table;
    (void)app;
}

}  // namespace tavelle
