-- zep.upgrade: installing over an earlier copy. The product's id (product.json)
-- finds the copy in the Apps & Features entries; its folder is reused (one
-- product, one folder), versions are compared (newer: upgrade; the same:
-- repair; older: refused with 1638 unless product.json allows downgrades),
-- and after the new payload is in place what the new version no longer has
-- is removed. The steps, in the hooks they belong to:
--
--   install_init         zep.begin_install()            finds the copy, decides
--   before_install       zep.close_running_programs(f)  closes its programs
--   install_application  zep.install_payload(f) ... zep.complete_install{...}
return function(zep, base)
  local need, info, fail = base.need, base.info, base.fail

  -- "1.10.0" -> {1, 10, 0}; nil for anything but dotted numbers.
  function zep.parse_version(text)
    if type(text) ~= "string" or not text:match("^%d+[%d.]*$") or text:find("%.%.") or text:sub(-1) == "." then
      return nil
    end
    local parts = {}
    for n in text:gmatch("%d+") do parts[#parts + 1] = math.tointeger(tonumber(n)) end
    return parts
  end

  -- -1, 0 or 1 as version a is older than, the same as or newer than b
  -- ("1.2" is "1.2.0"); nil when either is not dotted numbers.
  function zep.compare_versions(a, b)
    local x, y = zep.parse_version(a), zep.parse_version(b)
    if not x or not y then return nil end
    for i = 1, math.max(#x, #y) do
      local p, q = x[i] or 0, y[i] or 0
      if p ~= q then return p < q and -1 or 1 end
    end
    return 0
  end

  -- The installed copy of product `id`: per user (HKEY_CURRENT_USER) or for
  -- all users (HKEY_LOCAL_MACHINE, either registry view), as options.per_user
  -- says (nil: either, the machine's first). Gives {folder, version, scope
  -- ("user" or "machine"), entry (its location and values), record (nil for
  -- a copy without one)} or nil.
  function zep.find_installation(id, options)
    need(id, "string", "the product id")
    options = options or {}
    local places = {}
    if options.per_user ~= true then
      local first = zep.product_view() or "32"
      places[#places + 1] = {false, first}
      places[#places + 1] = {false, first == "32" and "64" or "32"}
    end
    if options.per_user ~= false then places[#places + 1] = {true, nil} end
    for _, place in ipairs(places) do
      local entry = zep.read_uninstall_entry(id, place[1], place[2])
      if entry and entry.folder and entry.folder ~= "" then
        local found = {folder = entry.folder, version = entry.version, scope = place[1] and "user" or "machine",
                       entry = entry}
        if zep.is_folder(entry.folder) then
          local record, why = zep.read_record(entry.folder)
          found.record = record
          if not record then info("the copy in " .. entry.folder .. " has no record (" .. tostring(why) .. ")") end
        end
        return found
      end
    end
    return nil
  end

  local plan = {action = "install"}
  function zep.install_plan() return plan end

  -- install_init: looks for the earlier copy of this product and decides.
  -- Its folder becomes the default of the window and of a silent run, and
  -- cannot be changed (global_install_path_fixed). A newer copy refuses the
  -- run (1638) unless allow_downgrade; the window's user is told why. A copy
  -- of the other scope (per user while this installs for all users, or the
  -- other way) is reported and left alone: it is another installation.
  -- Returns the plan: {action = "install" | "upgrade" | "repair" |
  -- "downgrade" | "refused", previous = the copy found}.
  function zep.begin_install(options)
    options = options or {}
    if not zep.check_architecture() then plan = {action = "refused"} return plan end
    local product = rawget(_G, "global_product") or {}
    if not product.id then
      fail("no product id (product.json): earlier copies cannot be found")
      return plan
    end
    zep.journal.begin()  -- a killed run's journal is rolled back first; from here on changes are journaled
    local per_user = product.elevation == "user"
    local other = zep.find_installation(product.id, {per_user = not per_user})
    if other then
      info(string.format("%s %s is also installed %s in %s; that copy is left alone", product.name or product.id,
                         tostring(other.version), other.scope == "user" and "for one user" or "for all users", other.folder))
    end
    local found = zep.find_installation(product.id, {per_user = per_user})
    if not found then
      info("no earlier copy of " .. product.id .. "; a new installation")
      return plan
    end
    local order = zep.compare_versions(product.version, found.version)
    local name = product.name or product.id
    if order ~= nil and order < 0 and not product.allow_downgrade then
      plan = {action = "refused", previous = found}
      local values = {product = name, installed = found.version, version = tostring(product.version)}
      local text = zep.text("downgrade_refused", "{product} {installed} is installed, which is newer than this "
                            .. "version ({version}). It stays as it is; uninstall it first to install an older version.",
                            values)
      zep.fail(zep.EXIT.NEWER_INSTALLED, text)
      if not zep.unattended() then  -- MB_ICONWARNING
        lua_messagebox(text, zep.text("downgrade_refused_caption", "{product}", values), 0x30 + 0x10000)
      end
      return plan
    end
    plan = {action = order == nil and "upgrade" or order == 0 and "repair" or order > 0 and "upgrade" or "downgrade",
            previous = found}
    local given = rawget(_G, "global_install_path")
    if given and given ~= "" and not zep.same_path(given, found.folder) then
      info("the installed copy's folder " .. found.folder .. " is used, not " .. given)
    end
    global_install_path = found.folder
    global_install_path_fixed = true
    info(string.format("%s of %s %s in %s to %s", plan.action, name, tostring(found.version), found.folder,
                       tostring(product.version)))
    return plan
  end

  -- install_application: unpacks the payload into `folder`. A failure fails
  -- the run (1603) and the caller registers nothing.
  -- The files of an earlier copy the user changed and this version ships as
  -- the earlier one did: they keep the user's content. (A file this version
  -- changes replaces the user's, with a log line.)
  local function users_changed_files(folder)
    local previous = plan.previous
    if not (previous and previous.record and zep.same_path(previous.folder, folder)) then return {} end
    local shipped = {}
    for _, f in ipairs(zep.manifest().files or {}) do shipped[f.path:lower()] = f end
    local keep = {}
    for _, old in ipairs(previous.record.files) do
      local new = shipped[old.path:lower()]
      local path = zep.join(folder, old.path)
      if new and zep.is_file(path) and not zep.file_unchanged(path, old) then
        if new.size == old.size and new.crc ~= nil and new.crc == old.crc then
          keep[#keep + 1] = path
        else
          info("the user changed " .. path .. ", and this version changes it too: the new file replaces it")
        end
      end
    end
    return keep
  end

  local function move(from, to)
    local move_file = base.api("kernel32.dll", "MoveFileExW", "bool")
    zep.journal.note({op = "moved", from = from, to = to})
    return move_file ~= nil and move_file(base.wide(from), base.wide(to), 0x1) == true  -- MOVEFILE_REPLACE_EXISTING
  end

  -- A file that is in use although its program was asked to close is
  -- replaced at the next start of Windows; the run then ends with 3010.
  function zep.install_payload(folder)
    need(folder, "string", "the install folder")
    local kept = {}
    for _, path in ipairs(users_changed_files(folder)) do
      if move(path, path .. ".zep-kept") then kept[#kept + 1] = path end
    end
    global_replace_in_use_at_restart = true
    local ok = lua_uncompress("", folder)
    global_replace_in_use_at_restart = false
    for _, path in ipairs(kept) do
      if move(path .. ".zep-kept", path) then
        info("kept the user's changed " .. path)
      else
        fail("cannot put the user's changed " .. path .. " back; it is " .. path .. ".zep-kept")
      end
    end
    if ok then
      info("payload unpacked into " .. folder)
      return true
    end
    return zep.fail(zep.EXIT.FAILED, "The files could not be installed into " .. folder .. ".")
  end

  -- install_application, last: after a successful payload, writes the
  -- uninstaller (options.uninstaller, default "uninstall.exe" in the folder),
  -- the Apps & Features entry (options.icon, options.per_user (default: the
  -- product's elevation), options.entry: more of its values), removes what the
  -- earlier version had and this one has not, and writes the record last.
  -- Nothing is registered after a failure. True when everything was done.
  function zep.complete_install(options)
    options = options or {}
    local product = rawget(_G, "global_product") or {}
    local folder = options.folder or rawget(_G, "global_install_path")
    need(folder, "string", "the install folder")
    if zep.failed() then
      info("nothing is registered: the installation failed")
      return false
    end
    local uninstaller = zep.join(folder, options.uninstaller or "uninstall.exe")
    if not zep.write_uninstaller(uninstaller) then
      return zep.fail(zep.EXIT.FAILED, "The uninstaller could not be written to " .. uninstaller .. ".")
    end
    zep.record_change({kind = "uninstaller", path = uninstaller})
    local entry = {}
    for k, v in pairs(options.entry or {}) do entry[k] = v end
    entry.folder, entry.uninstaller = folder, uninstaller
    entry.icon = options.icon or entry.icon
    if options.per_user ~= nil then entry.per_user = options.per_user else entry.per_user = product.elevation == "user" end
    if not zep.write_uninstall_entry(entry) then
      return zep.fail(zep.EXIT.FAILED, "The Apps & Features entry could not be written.")
    end
    local previous = plan.previous
    if previous and previous.record and zep.same_path(previous.folder, folder) then
      zep.remove_obsolete(folder, previous.record)
    elseif previous then
      info("the earlier copy has no record: its files that this version does not have stay")
    end
    if not zep.write_record(folder) then
      return zep.fail(zep.EXIT.FAILED, "The record of the installation could not be written.")
    end
    -- EstimatedSize: everything the copy holds, the record too.
    local _, uninstaller_size = base.attributes_and_size(uninstaller)
    local _, record_size = base.attributes_and_size(zep.record_path(folder))
    local root, key = zep.uninstall_key(entry.id or product.id, entry.per_user)
    local view = entry.view
    if view == nil and not entry.per_user then view = zep.product_view() end
    zep.update_uninstall_entry({root = root, key = key, view = view}, nil,
                               (zep.manifest().bytes or 0) + (uninstaller_size or 0) + (record_size or 0))
    return true
  end
end
