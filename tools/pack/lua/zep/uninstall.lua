-- zep.uninstall: the uninstaller's chores. It runs from a copy of itself (so
-- that it can remove its own file), removes what the installed copy's record
-- names and nothing else, and removes the copy at the end.
return function(zep, base)
  local need, info, fail, wide = base.need, base.info, base.fail, base.wide

  -- The uninstaller zep-pack embeds in the installer: lua_get_resource(1, "UNINSTALLER", path).
  zep.UNINSTALLER_ID = 1
  zep.UNINSTALLER_TYPE = "UNINSTALLER"

  -- Writes the uninstaller zep-pack embedded (from the product's uninstall/
  -- folder) to `path`. True when written.
  function zep.write_uninstaller(path)
    need(path, "string", "the uninstaller's path")
    if lua_get_resource(zep.UNINSTALLER_ID, zep.UNINSTALLER_TYPE, path) then
      info("uninstaller written to " .. path)
      return true
    end
    fail("cannot write the uninstaller to " .. path .. " (was the product packed with an uninstall/ folder?)")
    return false
  end

  -- Runs the uninstaller from a copy, so that the uninstaller itself can be
  -- removed: the first process copies its program into a new private folder,
  -- starts the copy with its own arguments and ends (exit code 0). The copy
  -- waits for the first process to end and returns what it needs:
  --   { original = path of the uninstaller that was started,
  --     folder = the folder it lies in (the install folder),
  --     copy = the copy's own path, args = the words the user gave }
  -- Call it at the top of the uninstaller's configure.lua.
  function zep.relocate_uninstaller()
    local self = lua_get_current_module_filename()
    local copy = base.copy_arguments()
    if copy then
      local open = base.api("kernel32.dll", "OpenProcess", "uint")
      local wait = base.api("kernel32.dll", "WaitForSingleObject", "uint")
      local close = base.api("kernel32.dll", "CloseHandle", "bool")
      local handle = open and open(0x00100000, false, copy.pid) or 0  -- SYNCHRONIZE
      if handle ~= 0 then
        if wait(handle, 60000) ~= 0 then fail("the first uninstaller process did not end in 60 s") end
        close(handle)
      end
      local cd = base.api("kernel32.dll", "SetCurrentDirectoryW", "bool")
      if cd then cd(wide(zep.folder_of(self))) end  -- never inside the folder being removed
      info("uninstalling from the copy " .. self .. " of " .. copy.original)
      return {original = copy.original, folder = zep.folder_of(copy.original), copy = self, args = copy.args}
    end

    local folder, why = base.new_private_folder()
    if not folder then
      fail("cannot copy the uninstaller (" .. tostring(why) .. "); stopping")
      os.exit(zep.EXIT.FAILED)
    end
    local name = self:match("[^\\/]+$")
    local target = zep.join(folder, name)
    if not lua_copy_file(self, target) then
      fail("cannot copy " .. self .. " to " .. target)
      os.exit(zep.EXIT.FAILED)
    end
    -- The logging configuration beside the uninstaller goes along.
    local config = self:gsub("%.[^.\\/]*$", "") .. ".json"
    if zep.is_file(config) then lua_copy_file(config, zep.join(folder, config:match("[^\\/]+$"))) end
    local pid = base.api("kernel32.dll", "GetCurrentProcessId", "uint")
    local words = {base.COPY_SWITCH, tostring(pid and pid() or 0), base.hex_encode(self)}
    for _, word in ipairs(base.raw_args()) do words[#words + 1] = base.hex_encode(word) end
    for _, word in ipairs(base.raw_args()) do
      if word:lower():sub(1, 5) == "/log=" and not word:find(",", 1, true) then words[#words + 1] = word end
    end
    if not lua_create_process(target, table.concat(words, ","), false) then
      fail("cannot start the copy " .. target)
      lua_delete_file(folder)
      os.exit(zep.EXIT.FAILED)
    end
    info("the uninstaller goes on in " .. target)
    os.exit(0)
  end

  -- Removes the uninstaller that was started (run's original), which the
  -- install folder holds; the first process has ended by now.
  function zep.remove_uninstaller(run)
    need(run, "table", "the relocation's result")
    for _ = 1, 20 do
      if not zep.is_file(run.original) then return true end
      if lua_delete_file(run.original) and not zep.is_file(run.original) then
        info("uninstaller " .. run.original .. " removed")
        return true
      end
      lua_sleep(250)
    end
    fail("cannot remove " .. run.original)
    return false
  end

  -- Removes the installed copy in run.folder: every change its record names
  -- (newest first: shortcuts, the entry when it is this copy's, ...), the
  -- uninstaller, the record, then its files and folders as far as they are
  -- still what was installed. A copy without a record (installed by an older
  -- library) is removed as before: options.program's shortcuts (with
  -- options.startmenu_folder), the entry of global_product.id (or
  -- options.id), and the payload manifest's files. Returns the number of files
  -- removed and the list of what stayed.
  function zep.uninstall(run, options)
    need(run, "table", "the relocation's result")
    options = options or {}
    local folder = run.folder
    local product = rawget(_G, "global_product") or {}
    local record, why = zep.read_record(folder)
    if record then
      zep.undo_changes(record, {folder = folder})
    else
      info("no record in " .. folder .. " (" .. tostring(why) .. "); removing what this build knows")
      if options.program then zep.remove_shortcuts(zep.join(folder, options.program), options.startmenu_folder) end
      local id = options.id or product.id
      if id then zep.remove_uninstall_entry(id, product.elevation == "user", folder) end
    end
    zep.remove_uninstaller(run)
    if record and not lua_delete_file(zep.record_path(folder)) then fail("cannot remove " .. zep.record_path(folder)) end
    return zep.remove_payload(folder, {record = record, manifest = not record and zep.manifest() or nil,
                                       keep_folder = options.keep_folder})
  end

  -- The copy removes itself and its private folder at the end: the program,
  -- the logging configuration that came along, then the folder when nothing
  -- else is in it. A running program cannot be deleted on Windows: what cannot
  -- be removed now is removed at the next start (that needs administrator
  -- rights; without them it stays in the temporary folder and a log line says so).
  local finished = false
  function zep.finish_uninstall(run)
    need(run, "table", "the relocation's result")
    if finished then return true end
    finished = true
    local folder = zep.folder_of(run.copy)
    local config = run.copy:gsub("%.[^.\\/]*$", "") .. ".json"
    if zep.is_file(config) then lua_delete_file(config) end
    local delete = base.api("kernel32.dll", "DeleteFileW", "bool")
    if delete then delete(wide(run.copy)) end
    if base.remove_empty_folder(folder) or base.attributes(folder) == nil then
      info("the copy " .. folder .. " removed")
      return true
    end
    local ok = true
    for _, path in ipairs({run.copy, folder}) do
      if base.attributes(path) ~= nil and not lua_delete_file_after_reboot(path) then ok = false end
    end
    if ok then
      info("the copy " .. folder .. " is removed at the next start")
    else
      fail("the copy " .. folder .. " stays in the temporary folder (no rights to remove it at the next start)")
    end
    return ok
  end
end
