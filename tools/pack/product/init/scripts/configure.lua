-- The product's settings: globals the installer reads.
local zep = require("zep")

-- Names the single-instance guard: two installers of this product never run together.
global_install_guid = "@GUID@"
-- setup.exe /S installs without a window into the default folder.
global_silent_install = zep.has_switch("/S")
-- The default install folder is the 32-bit program-files folder plus this.
global_install_basepath = "\\@NAME@"
-- Empty: the default folder; the window shows it and lets the user change it.
global_install_path = ""
-- Bytes the installation needs on the disk; -1 checks nothing.
global_install_space = global_payload_manifest.bytes
-- The program the completion page's run button starts, relative to the
-- install folder (for example "bin\\app.exe"), and its one argument.
global_main_app_name = ""
global_start_parameter = ""
-- The address the licence link opens ("" opens the link's own target).
global_licence_url = ""
-- Silent installs only: show the completion page at the end.
global_show_completewindow = false

product = {
  name = "@NAME@",
  version = "1.0.0",
  publisher = "@PUBLISHER@",
  entry_id = "@ID@",          -- the key of the Apps & Features entry
  desktop_shortcut = true,    -- changed by the check box of the same name
}
