-- A product with a skin of images (PNG, JPEG, BMP) and a licence view.
global_install_basepath = "\\Acme Notes"
global_install_path = ""
global_main_app_name = ""
global_install_space = -1
