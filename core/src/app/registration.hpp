#pragma once
// Registration of the commands, grouped by the subsystem that answers them. This folder is the
// one place that knows every subsystem; `lib` knows none of them.

namespace tavelle {

class App;
class CommandTable;

// The flag, the slots, the developer flags and the profile.
void register_shell_commands(CommandTable& table, App& app);
// Phone discovery, wireless debugging and QR pairing.
void register_device_commands(CommandTable& table, App& app);
// The phone's apps and icons, and the launcher's allowed list.
void register_launcher_commands(CommandTable& table, App& app);
// The provisioning run.
void register_provision_commands(CommandTable& table, App& app);
// The check of what stands in the way of a setup on a phone, and its re-check during a run.
void register_phone_check_commands(CommandTable& table, App& app);

}  // namespace tavelle
