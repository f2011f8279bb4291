function install_init() end
function before_install() global_install_path = native_ui_install_path end
-- The window stays on its progress page until the test lets it go on.
function install_application()
  for _ = 1, 600 do
    local f = io.open("go.txt")
    if f then f:close() return end
    lua_sleep(100)
  end
end
function before_complete() end
function after_complete() end
function handle_ui_checkbox() end
