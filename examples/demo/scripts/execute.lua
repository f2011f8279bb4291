-- The installation hooks, called by the installer in this order.
function install_init()
  demo_report("install_init: product " .. global_install_guid .. ", silent " .. tostring(global_silent_install))
  -- Until the silent install drives the hooks, unpack the payload here.
  local ok = lua_uncompress("", "Zep Demo")
  demo_report("payload unpacked into 'Zep Demo': " .. tostring(ok))
end

function before_install()
  demo_report("before_install")
end

function install_application()
  demo_report("install_application")
end

function before_complete()
  demo_report("before_complete")
end

function after_complete()
  demo_report("after_complete")
end
demo_steps[#demo_steps + 1] = "execute loaded"
