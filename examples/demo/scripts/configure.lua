-- The product's identity and settings.
global_install_guid = "ZepDemo{6C1B2F0E-3D4A-4E55-9B7A-1F2E3D4C5B6A}"
global_install_basepath = "\\Zep Demo"
global_silent_install = true
demo_steps[#demo_steps + 1] = "configure loaded"
