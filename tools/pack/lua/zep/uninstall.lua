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
    -- zep-pack carries the uninstaller compressed: a 7z archive of the one
    -- file uninstall.exe. The archive is written beside the target, unpacked
    -- into a new folder there and the file renamed onto the target (the same
    -- volume), so the target appears only when it is complete; both go
    -- afterwards.
    local folder = path:match("^(.*)[\\/][^\\/]*$")
    if folder == nil then folder = "." elseif folder == "" or folder:match(":$") then folder = folder .. "\\" end
    local archive = lua_create_temporary_file(folder)
    local written = archive ~= nil and lua_get_resource(zep.UNINSTALLER_ID, zep.UNINSTALLER_TYPE, archive)
    local work = written and lua_create_temporary_file(folder) or nil
    if work ~= nil then
      written = lua_uncompress(archive, work, true) and lua_replace_file(path, work .. "\\uninstall.exe")
    end
    if archive ~= nil and lua_path_exist(archive) then lua_delete_file(archive) end
    if work ~= nil and lua_path_exist(work) then lua_delete_file(work) end
    if written then
      info("uninstaller written to " .. path)
      return true
    end
    fail("cannot write the uninstaller to " .. path .. " (was the product packed with an uninstall/ folder?)")
    return false
  end

  local RESULT_NAME = "result.txt"

  -- The first process's wait: until the copy has written the run's exit code
  -- (then this process ends with it, so that whoever started the uninstaller
  -- reads the real outcome), or the copy has ended without one (1603).
  local function wait_for_result(folder)
    local tick = base.api("kernel32.dll", "GetTickCount", "uint")
    local started = tick and tick() or 0
    local result = zep.join(folder, RESULT_NAME)
    while true do
      local text = base.read_file(result)
      local code = text and math.tointeger(tonumber(text:match("^%s*(%-?%d+)%s*$") or ""))
      if code then
        info("the copy ended the uninstall with exit code " .. code)
        os.exit(code)
      end
      if tick and tick() - started > 15000 and #zep.processes_in(folder) == 0 then
        text = base.read_file(result)
        code = text and math.tointeger(tonumber(text:match("^%s*(%-?%d+)%s*$") or ""))
        if code then os.exit(code) end
        fail("the uninstaller's copy ended without a result")
        os.exit(zep.EXIT.FAILED)
      end
      lua_sleep(200)
    end
  end

  -- Runs the uninstaller from a copy, so that the uninstaller itself can be
  -- removed: the first process copies its program into a new private folder,
  -- starts the copy with its own arguments, waits until the copy has done the
  -- work and ends with the copy's exit code. The copy returns what it needs:
  --   { original = path of the uninstaller that was started,
  --     folder = the folder it lies in (the install folder),
  --     copy = the copy's own path, args = the words the user gave,
  --     pid = the first process's id }
  -- and removes the original once the first process has ended
  -- (zep.finish_uninstall). Call it at the top of the uninstaller's configure.lua.
  function zep.relocate_uninstaller()
    local self = lua_get_current_module_filename()
    local copy = base.copy_arguments()
    if copy then
      local cd = base.api("kernel32.dll", "SetCurrentDirectoryW", "bool")
      if cd then cd(wide(zep.folder_of(self))) end  -- never inside the folder being removed
      info("uninstalling from the copy " .. self .. " of " .. copy.original)
      return {original = copy.original, folder = zep.folder_of(copy.original), copy = self, args = copy.args,
              pid = copy.pid}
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
    wait_for_result(folder)
  end

  -- Removes the uninstaller that was started (run's original), which the
  -- install folder holds. While the first process still waits for the copy,
  -- its file is in use: it is removed by zep.finish_uninstall, once that
  -- process has ended.
  function zep.remove_uninstaller(run)
    need(run, "table", "the relocation's result")
    run.remove_original = true
    if run.pid and not run.first_ended then return true end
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

  -- The copy's end: it hands the run's exit code to the first process, waits
  -- for that process to end, removes the uninstaller that was started (when
  -- the uninstall went ahead) and the install folder when nothing else is
  -- left in it, then itself and its private folder: the program, the logging
  -- configuration that came along, then the folder. A running program cannot
  -- be deleted on Windows: what cannot be removed now is removed at the next
  -- start (that needs administrator rights; without them it stays in the
  -- temporary folder and a log line says so).
  local finished = false
  function zep.finish_uninstall(run)
    need(run, "table", "the relocation's result")
    if finished then return true end
    finished = true
    local folder = zep.folder_of(run.copy)
    local code = math.tointeger(rawget(_G, "global_exit_code")) or 0
    base.write_file(zep.join(folder, RESULT_NAME), tostring(code) .. "\n")
    if run.pid then
      local open = base.api("kernel32.dll", "OpenProcess", "uint")
      local wait = base.api("kernel32.dll", "WaitForSingleObject", "uint")
      local close = base.api("kernel32.dll", "CloseHandle", "bool")
      local handle = open and open(0x00100000, false, run.pid) or 0  -- SYNCHRONIZE
      if handle ~= 0 then
        if wait(handle, 60000) ~= 0 then fail("the first uninstaller process did not end in 60 s") end
        close(handle)
      end
      run.first_ended = true
    end
    if run.remove_original then
      zep.remove_uninstaller(run)
      if base.remove_empty_folder(run.folder) then info("the install folder " .. run.folder .. " removed") end
    end
    lua_delete_file(zep.join(folder, RESULT_NAME))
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
