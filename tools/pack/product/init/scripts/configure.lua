-- The product's settings: globals the installer reads. Who the product is
-- (id, name, publisher, version) comes from product.json through
-- global_product: nothing here repeats it.
local product = global_product

-- Names the single-instance guard: two installers of this product never run together.
global_install_guid = "@GUID@"
-- The standard switches ("switches": "standard" in product.json) were read
-- before this script: /S installs without a window into the default folder,
-- /SILENT shows only the progress page, /D=path or /DIR="path" choose the
-- folder (global_install_path), /LOG="file" writes the log there.
-- The default install folder is the 32-bit program-files folder plus this.
global_install_basepath = "\\" .. product.name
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

options = {
  desktop_shortcut = true,    -- changed by the check box of the same name
}
