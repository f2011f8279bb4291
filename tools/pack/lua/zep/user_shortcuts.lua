-- zep.user_shortcuts: links on the current user's own desktop and in the
-- user's own start menu, for products installed without administrator
-- rights (lua_create_desktop_shortcut and lua_create_startmenu_shortcut
-- write for all users, which needs them). The link is made by the
-- installer's own shortcut writer in the user's quick-launch folder under a
-- name nobody uses, then moved to its place; it is recorded like the others
-- (kind "shortcut"), so the uninstaller removes exactly it.
return function(zep, base)
  local need, info, fail, wide = base.need, base.info, base.fail, base.wide
  local CSIDL_APPDATA, CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS = 0x1A, 0x10, 0x02
  local MOVEFILE_REPLACE_EXISTING, MOVEFILE_COPY_ALLOWED = 0x1, 0x2

  local function link_name(name) return name:lower():sub(-4) == ".lnk" and name or name .. ".lnk" end

  local function check_folder(folder)
    if folder == nil or folder == "" then return nil end
    need(folder, "string", "the start-menu folder")
    for part in (folder .. "\\"):gmatch("([^\\]*)\\") do
      if part == "" or part == "." or part == ".." or part:find('[<>:"|?*/%c]') then
        error("zep: the start-menu folder must be a plain relative name, not '" .. folder .. "'", 3)
      end
    end
    return folder
  end

  -- Makes the link in the quick-launch folder and moves it to `destination`.
  local function place_link(target, name, destination, options)
    local appdata = base.shell_folder(CSIDL_APPDATA)
    if not appdata then
      fail("the user's application-data folder is unknown; no link " .. destination)
      return false
    end
    local made = {}  -- the folders the quick-launch writer creates, to remove after it
    local path = appdata
    for _, part in ipairs({"Microsoft", "Internet Explorer", "Quick Launch"}) do
      path = zep.join(path, part)
      if not zep.is_folder(path) then made[#made + 1] = path end
    end
    local temporary = "zep-" .. (base.random_hex(8) or tostring(os.time()))
    local written = lua_create_quick_launch_shortcut(target, options.arguments or "", options.app_id or "", temporary,
                                                     options.description or name)
    local from = zep.join(path, temporary .. ".lnk")
    local ok = false
    if written then
      local move = base.api("kernel32.dll", "MoveFileExW", "bool")
      ok = move ~= nil and move(wide(from), wide(destination), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) == true
      if not ok then
        fail("cannot move the new link to " .. destination)
        lua_delete_file(from)
      end
    else
      fail("the link to " .. target .. " could not be made")
    end
    for i = #made, 1, -1 do base.remove_empty_folder(made[i]) end
    return ok
  end

  local function make(target, name, place, folder, options)
    if name == "" or name:find('[\\/<>:"|?*%c]') then
      error("zep: the shortcut's name must be a plain file name, not '" .. name .. "'", 3)
    end
    local base_folder = base.shell_folder(place)
    if not base_folder then
      fail("the user's " .. (place == CSIDL_PROGRAMS and "start menu" or "desktop") .. " folder is unknown")
      return false
    end
    local parent = folder and zep.join(base_folder, folder) or base_folder
    if not zep.is_folder(parent) and not lua_create_directory(parent) then
      fail("cannot create " .. parent)
      return false
    end
    local destination = zep.join(parent, link_name(name))
    if not place_link(target, name, destination, options) then return false end
    zep.record_change({kind = "shortcut", target = target, path = destination, folder = folder,
                       parent = folder and parent or nil})
    info("shortcut " .. destination .. " created")
    return true
  end

  -- A link on the user's own desktop to `target`. options: arguments,
  -- description, app_id. True when written.
  ---@param target string
  ---@param name string
  ---@param options? zep.LinkOptions
  ---@return boolean
  function zep.user_desktop_shortcut(target, name, options)
    need(target, "string", "the shortcut's target")
    need(name, "string", "the shortcut's name")
    return make(target, name, CSIDL_DESKTOPDIRECTORY, nil, options or {})
  end

  -- A link in the user's own start menu, in `folder` below its Programs
  -- folder (a plain relative name; nil: the Programs folder itself).
  -- options as above. True when written.
  ---@param target string
  ---@param name string
  ---@param folder? string
  ---@param options? zep.LinkOptions
  ---@return boolean
  function zep.user_startmenu_shortcut(target, name, folder, options)
    need(target, "string", "the shortcut's target")
    need(name, "string", "the shortcut's name")
    return make(target, name, CSIDL_PROGRAMS, check_folder(folder), options or {})
  end

  -- The desktop link for the product's scope: the user's own desktop for a
  -- per-user product, the all-users desktop otherwise (zep.desktop_shortcut).
  ---@param target string
  ---@param name string
  ---@param options? zep.LinkOptions
  ---@return boolean
  function zep.product_desktop_shortcut(target, name, options)
    if zep.per_user_product() then return zep.user_desktop_shortcut(target, name, options) end
    return zep.desktop_shortcut(target, name, options)
  end

  -- The start-menu link for the product's scope (as zep.product_desktop_shortcut).
  ---@param target string
  ---@param name string
  ---@param folder? string
  ---@param options? zep.LinkOptions
  ---@return boolean
  function zep.product_startmenu_shortcut(target, name, folder, options)
    if zep.per_user_product() then return zep.user_startmenu_shortcut(target, name, folder, options) end
    return zep.startmenu_shortcut(target, name, folder, options)
  end
end
