-- zep.prerequisites: runs a redistributable the payload carries (a runtime,
-- a driver package) silently, waits for it and reads its exit code the way
-- Windows' own installers mean it:
--   0, 1638 (a version is already installed)      success
--   3010, 1641 (a restart finishes / was started)  success; the run's exit
--                                                  code becomes 3010 unless a
--                                                  failure is set already
--   anything else                                  the installation fails
--                                                  (1603), the code in the log
-- The run's outcome goes through zep.fail and zep.need_restart (zep.outcome).
return function(zep, base)
  local api, wide, need, info, fail = base.api, base.wide, base.need, base.info, base.fail

  local INFINITE = 0xFFFFFFFF
  local WAIT_OBJECT_0 = 0
  local WAIT_TIMEOUT = 0x102
  local CREATE_NO_WINDOW = 0x08000000
  local STARTUPINFO_SIZE = 68        -- STARTUPINFOW of a 32-bit process
  local PROCESS_INFORMATION_SIZE = 16

  local SUCCESS = {[0] = "done", [1638] = "already installed"}
  local RESTARTS = {[3010] = "done, a restart finishes it", [1641] = "done, it started a restart"}

  -- One word of a command line, quoted the way programs split theirs.
  local function quote(word)
    if word ~= "" and not word:find('[%s"]') then return word end
    local out, slashes = {'"'}, 0
    for c in word:gmatch(".") do
      if c == "\\" then
        slashes = slashes + 1
      else
        out[#out + 1] = string.rep("\\", c == '"' and slashes * 2 + 1 or slashes)
        out[#out + 1] = c
        slashes = 0
      end
    end
    out[#out + 1] = string.rep("\\", slashes * 2)
    out[#out + 1] = '"'
    return table.concat(out)
  end

  local function command_line(path, args)
    local words = {quote(path)}
    if type(args) == "table" then
      for i, word in ipairs(args) do words[#words + 1] = quote(need(word, "string", "args[" .. i .. "]")) end
    elseif args ~= nil and args ~= "" then
      words[#words + 1] = need(args, "string", "the arguments")  -- as written: the program's own syntax
    end
    return table.concat(words, " ")
  end

  -- Runs the redistributable at `path` (a relative path is taken in the
  -- install folder, global_install_path, where the payload was unpacked) with
  -- `args`: a text passed as written ("/install /quiet /norestart"), or a
  -- list of words, each quoted as needed. It waits for the program to end.
  -- options:
  --   name      what the log calls it (default: the file name)
  --   timeout   seconds to wait at most (default: no limit); a program that
  --             runs longer fails the installation and is left running
  --   optional  true: a failure is logged, the installation goes on
  -- Returns ok (true also when a restart is needed), the program's exit code
  -- (nil when it could not be run) and whether a restart is needed.
  function zep.run_prerequisite(path, args, options)
    need(path, "string", "the redistributable's path")
    options = options or {}
    need(options, "table", "the options")
    if not path:find("^%a:[\\/]") and not path:find("^[\\/][\\/]") then
      local folder = rawget(_G, "global_install_path")
      if type(folder) == "string" and folder ~= "" then path = zep.join(folder, path) end
    end
    local name = options.name or path:match("[^\\/]+$") or path
    local line = command_line(path, args)

    local function failed(text, code)
      if options.optional then
        fail(name .. ": " .. text .. " (optional: the installation goes on)")
      else
        zep.fail(zep.EXIT.FAILED, name .. ": " .. text)
      end
      return false, code, false
    end

    local create = api("kernel32.dll", "CreateProcessW", "bool")
    local wait = api("kernel32.dll", "WaitForSingleObject", "uint")
    local exit_code = api("kernel32.dll", "GetExitCodeProcess", "bool")
    local close = api("kernel32.dll", "CloseHandle", "bool")
    if not (create and wait and exit_code and close) then return failed("the system functions are missing") end

    local startup = RawBuffer.new_raw_buffer(STARTUPINFO_SIZE)
    startup:OffsetSetAsUInt32(0, STARTUPINFO_SIZE)
    local process = RawBuffer.new_raw_buffer(PROCESS_INFORMATION_SIZE)
    local folder = zep.folder_of(path)
    info("running " .. name .. ": " .. line)
    local started, err = create(wide(path), wide(line), nil, nil, false, CREATE_NO_WINDOW, nil,
                                folder ~= "" and wide(folder) or nil, startup, process)
    if not started then return failed("cannot start " .. path .. " (error " .. tostring(err) .. ")") end
    local handle = process:OffsetGetAsUInt32(0)
    close(process:OffsetGetAsUInt32(4))

    local limit = INFINITE
    if options.timeout ~= nil then
      limit = math.tointeger(need(options.timeout, "number", "options.timeout") * 1000 // 1) or INFINITE
    end
    local waited = wait(handle, limit)
    if waited ~= WAIT_OBJECT_0 then
      close(handle)
      if waited == WAIT_TIMEOUT then
        return failed("still running after " .. tostring(options.timeout) .. " s; left running")
      end
      return failed("cannot wait for it (" .. tostring(waited) .. ")")
    end
    local code_buffer = RawBuffer.new_raw_buffer(4)
    local read = exit_code(handle, code_buffer)
    close(handle)
    if not read then return failed("its exit code cannot be read") end
    local code = code_buffer:OffsetGetAsUInt32(0)

    if SUCCESS[code] then
      info(name .. " ended with " .. code .. ": " .. SUCCESS[code])
      return true, code, false
    end
    if RESTARTS[code] then
      info(name .. " ended with " .. code .. ": " .. RESTARTS[code] .. "; the installation asks for a restart")
      zep.need_restart(name .. " asks for it")
      return true, code, true
    end
    return failed("ended with exit code " .. code, code)
  end
end
