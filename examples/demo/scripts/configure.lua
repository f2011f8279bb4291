-- The product's settings. Who the product is (id, name, publisher, version)
-- comes from product.json through global_product: nothing here repeats it.
-- The standard switches ("switches": "standard") were read before this
-- script: /S installs without a window, /SILENT shows only the progress,
-- /D= or /DIR= choose the folder, /LOG= writes the log there.
local product = global_product

global_install_guid = product.id .. "{6C1B2F0E-3D4A-4E55-9B7A-1F2E3D4C5B6A}"
global_install_basepath = "\\" .. product.name
global_main_app_name = "zep-demo.exe"
global_start_parameter = "--welcome from setup"
global_install_space = 4 * 1024 * 1024
global_licence_url = ""

-- The choices on the custom page (check boxes), changed by handle_ui_checkbox.
demo_options = { desktop_shortcut = true, startmenu_shortcut = true }
