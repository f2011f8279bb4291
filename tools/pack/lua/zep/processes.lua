-- zep.processes: the programs that run from a folder, and closing them
-- before their files are replaced or removed: politely first (each of their
-- windows is asked to close), then ended after a time limit.
return function(zep, base)
  local need, info, fail, wide = base.need, base.info, base.fail, base.wide
  local PROCESS_ENTRY_SIZE = 556  -- PROCESSENTRY32W
  local QUERY_LIMITED, SYNCHRONIZE, TERMINATE = 0x1000, 0x00100000, 0x0001
  local WM_CLOSE = 0x0010

  local function k32()
    return base.apis("kernel32.dll", {
      CreateToolhelp32Snapshot = "uint", Process32FirstW = "bool", Process32NextW = "bool", CloseHandle = "bool",
      OpenProcess = "uint", QueryFullProcessImageNameW = "bool", GetCurrentProcessId = "uint",
      WaitForSingleObject = "uint", TerminateProcess = "bool",
    })
  end

  local function image_path(k, pid)
    local handle = k.OpenProcess(QUERY_LIMITED, false, pid)
    if handle == 0 then return nil end
    local buffer, size = wide_string.new_string(1024), RawBuffer.new_raw_buffer(4)
    size:OffsetSetAsUInt32(0, 1024)
    local ok = k.QueryFullProcessImageNameW(handle, 0, buffer, size)
    k.CloseHandle(handle)
    return ok and tostring(buffer) or nil
  end

  -- The processes whose program lies in `folder` (or below it), this one
  -- (and the uninstaller that started this copy) left out: { {pid = N, name = "app.exe", path = "C:\\...\\app.exe"}, ... }.
  function zep.processes_in(folder)
    need(folder, "string", "the folder")
    local k = k32()
    local found = {}
    if not k then
      fail("cannot list the running programs: the system functions are missing")
      return found
    end
    local snapshot = k.CreateToolhelp32Snapshot(0x2, 0)  -- TH32CS_SNAPPROCESS
    if snapshot == base.INVALID_HANDLE then return found end
    local self = k.GetCurrentProcessId()
    -- In an uninstaller's copy, the uninstaller that started it waits for it
    -- (from the install folder): it is not a program to close.
    local copy = base.copy_arguments()
    local starter = copy and copy.pid or nil
    local entry = RawBuffer.new_raw_buffer(PROCESS_ENTRY_SIZE)
    entry:OffsetSetAsUInt32(0, PROCESS_ENTRY_SIZE)
    local more = k.Process32FirstW(snapshot, entry)
    while more do
      local pid = entry:OffsetGetAsUInt32(8)
      if pid ~= self and pid ~= starter and pid ~= 0 then
        local path = image_path(k, pid)
        if path and zep.inside(folder, path) then
          found[#found + 1] = {pid = pid, name = path:match("[^\\/]+$"), path = path}
        end
      end
      entry:OffsetSetAsUInt32(0, PROCESS_ENTRY_SIZE)
      more = k.Process32NextW(snapshot, entry)
    end
    k.CloseHandle(snapshot)
    return found
  end

  -- Asks every top-level window of the process to close.
  local function ask_windows(pid)
    local u = base.apis("user32.dll", {FindWindowExW = "uint", GetWindowThreadProcessId = "uint", PostMessageW = "bool"})
    if not u then return 0 end
    local owner, asked, window = RawBuffer.new_raw_buffer(4), 0, 0
    for _ = 1, 10000 do
      window = u.FindWindowExW(nil, window, nil, nil)
      if window == 0 then break end
      u.GetWindowThreadProcessId(window, owner)
      if owner:OffsetGetAsUInt32(0) == pid and u.PostMessageW(window, WM_CLOSE, 0, 0) then asked = asked + 1 end
    end
    return asked
  end

  -- Closes the processes: each window asked to close, then after `timeout`
  -- milliseconds (default 10000) what still runs is ended. True when every
  -- one has ended.
  function zep.close_processes(list, timeout)
    local k = k32()
    if not k then return false end
    timeout = timeout or 10000
    local handles = {}
    for _, p in ipairs(list) do
      local handle = k.OpenProcess(SYNCHRONIZE | TERMINATE, false, p.pid)
      if handle ~= 0 then
        handles[#handles + 1] = {process = p, handle = handle}
        local asked = ask_windows(p.pid)
        info("asking " .. p.name .. " (" .. p.pid .. ") to close (" .. asked .. " window(s))")
      end
    end
    local all = true
    local tick = base.api("kernel32.dll", "GetTickCount", "uint")
    local started = tick and tick() or 0
    for _, h in ipairs(handles) do
      local left = math.max(0, timeout - ((tick and tick() or started) - started))
      if k.WaitForSingleObject(h.handle, left) ~= 0 then
        info(h.process.name .. " (" .. h.process.pid .. ") did not close; ending it")
        k.TerminateProcess(h.handle, 1)
        if k.WaitForSingleObject(h.handle, 5000) ~= 0 then
          fail(h.process.name .. " (" .. h.process.pid .. ") is still running")
          all = false
        end
      else
        info(h.process.name .. " (" .. h.process.pid .. ") closed")
      end
      k.CloseHandle(h.handle)
    end
    return all
  end

  -- Before the files in `folder` are replaced or removed: the programs that
  -- run from it are closed. In the window the user is asked first (the list
  -- of programs); "No" cancels the run (1602) and changes nothing. An
  -- unattended run closes them. options: caption (the box's), text (what
  -- precedes the list), timeout. True when nothing of the folder runs now
  -- (or what still runs will be replaced at the next start).
  function zep.close_running_programs(folder, options)
    options = options or {}
    local running = zep.processes_in(folder)
    if #running == 0 then return true end
    local names = {}
    for _, p in ipairs(running) do names[#names + 1] = p.name end
    info("running from " .. folder .. ": " .. table.concat(names, ", "))
    if not zep.unattended() then
      local product = rawget(_G, "global_product") or {}
      local text = (options.text or ((product.name or "Setup") .. " must close these programs before it goes on:"))
                   .. "\n\n" .. table.concat(names, "\n") .. "\n\nClose them now?"
      -- MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND
      if lua_messagebox(text, options.caption or (product.name or "Setup"), 0x4 + 0x20 + 0x10000) ~= 6 then
        zep.fail(zep.EXIT.CANCELLED, "the user keeps " .. table.concat(names, ", ") .. " running; nothing was changed")
        return false
      end
    end
    if not zep.close_processes(running, options.timeout) then
      info("what still runs is replaced at the next start")
    end
    return true
  end

  -- Whether the program (an executable name such as "app.exe") runs. When it
  -- does: in an unattended run it is ended; otherwise the user is asked
  -- whether it may be ended (options.title: the box's caption). True when
  -- the run can go on, false when the user said no.
  function zep.close_program(exe_name, options)
    need(exe_name, "string", "the program's name")
    options = options or {}
    if (lua_get_process_pid_by_filename(exe_name) or -1) <= 0 then return true end
    if not (options.silent or zep.unattended()) then
      local title = options.title or zep.text("close_running_caption", "Uninstall")
      local text = options.text or zep.text("close_running", "{program} is running. The uninstaller closes it "
                                            .. "before removing its files. Continue?", {program = exe_name})
      -- MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND
      if lua_messagebox(text, title, 0x4 + 0x20 + 0x10000) ~= 6 then
        info("the user keeps " .. exe_name .. " running; nothing is removed")
        return false
      end
    end
    lua_kill_process(exe_name)
    for _ = 1, 50 do
      if (lua_get_process_pid_by_filename(exe_name) or -1) <= 0 then
        info(exe_name .. " ended")
        return true
      end
      lua_sleep(100)
    end
    fail(exe_name .. " is still running; its files may stay")
    return true
  end
end
