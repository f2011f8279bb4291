-- zep.shortcuts: links the installed copy's record knows, so the uninstaller
-- and an update remove exactly them.
return function(zep, base)
  local need, info = base.need, base.info
  local COMMON_DESKTOP, COMMON_PROGRAMS = 0x19, 0x17

  -- A known folder (CSIDL) of the shell, or nil.
  function base.shell_folder(csidl)
    local get = base.api("shell32.dll", "SHGetFolderPathW", "int")
    if not get then return nil end
    local buffer = wide_string.new_string(1024)
    if get(nil, csidl, nil, 0, buffer) ~= 0 then return nil end
    return tostring(buffer)
  end

  local function link_name(name) return name:lower():sub(-4) == ".lnk" and name or name .. ".lnk" end

  -- A link on the all-users desktop to `target` (lua_create_desktop_shortcut).
  -- options: arguments, description, app_id. True when written.
  function zep.desktop_shortcut(target, name, options)
    need(target, "string", "the shortcut's target")
    need(name, "string", "the shortcut's name")
    options = options or {}
    local ok = lua_create_desktop_shortcut(target, options.arguments or "", options.app_id or "", name,
                                           options.description or name)
    if ok then
      local desktop = base.shell_folder(COMMON_DESKTOP)
      zep.record_change({kind = "shortcut", target = target, path = desktop and zep.join(desktop, link_name(name))})
    end
    return ok
  end

  -- A link in the all-users start menu, in `folder` below its Programs
  -- folder (lua_create_startmenu_shortcut). options as above, and pin.
  function zep.startmenu_shortcut(target, name, folder, options)
    need(target, "string", "the shortcut's target")
    need(name, "string", "the shortcut's name")
    options = options or {}
    local ok = lua_create_startmenu_shortcut(target, options.arguments or "", options.app_id or "", name,
                                             options.description or name, folder, options.pin == true)
    if ok then
      local programs = base.shell_folder(COMMON_PROGRAMS)
      local place = programs and (folder and folder ~= "" and zep.join(programs, folder) or programs)
      zep.record_change({kind = "shortcut", target = target, folder = folder,
                         path = place and zep.join(place, link_name(name)), parent = folder and place or nil})
    end
    return ok
  end

  -- Removes the shortcuts that point at `target` in every shortcut location,
  -- and the start-menu folder `startmenu_folder` (optional).
  function zep.remove_shortcuts(target, startmenu_folder)
    need(target, "string", "the shortcuts' target")
    lua_remove_desktop_shortcut(target, startmenu_folder)
    info("shortcuts to " .. target .. " removed")
    return true
  end

  zep.change_key.shortcut = function(c)
    return (c.path or c.target or ""):lower() .. "|" .. (c.folder or ""):lower()
  end
  -- The link itself when the record knows where it is (then its start-menu
  -- folder when that is empty now), else every link to the target.
  zep.undo.shortcut = function(c)
    if not c.path then return zep.remove_shortcuts(c.target, c.folder) end
    if zep.is_file(c.path) and not lua_delete_file(c.path) then
      base.fail("cannot remove the shortcut " .. c.path)
      return false
    end
    if c.parent then base.remove_empty_folder(c.parent) end
    info("shortcut " .. c.path .. " removed")
    return true
  end
end
