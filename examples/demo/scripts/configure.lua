-- The product's identity and settings.
local zep = require("zep")

global_install_guid = "ZepDemo{6C1B2F0E-3D4A-4E55-9B7A-1F2E3D4C5B6A}"
global_install_basepath = "\\Zep Demo"
-- setup.exe /S installs without a window into the default folder.
global_silent_install = zep.has_switch("/S")
global_main_app_name = "zep-demo.exe"
global_start_parameter = "--welcome from setup"
global_install_space = 4 * 1024 * 1024
global_licence_url = ""

demo_product_name = "Zep Demo"
demo_version = "1.0.0"
demo_publisher = "The Zep Demo Makers"
-- The Apps & Features entry: HKEY_LOCAL_MACHINE, the product is for all users.
demo_entry_id = "ZepDemo"
-- The choices on the custom page (check boxes), changed by handle_ui_checkbox.
demo_options = { desktop_shortcut = true, startmenu_shortcut = true }
