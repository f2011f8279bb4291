-- zep.system: what a product's architecture and scope change. The installer
-- is a 32-bit program; a product packed with "architecture": "x64" installs
-- into the native program-files folder (%ProgramW6432%), keeps its registry
-- keys in the 64-bit view (zep.product_view) and writes files meant for
-- System32 into the real one, not into SysWOW64. Such a product is refused
-- on 32-bit Windows. A product with "elevation": "user" registers everything
-- below HKEY_CURRENT_USER and in the user's own folders.
return function(zep, base)
  local need, info = base.need, base.info

  local function product() return rawget(_G, "global_product") or {} end

  -- Whether the product installs for the current user only ("elevation": "user").
  function zep.per_user_product() return product().elevation == "user" end

  -- Whether the product is a 64-bit one ("architecture": "x64").
  function zep.is_64bit_product() return product().architecture == "x64" end

  -- Whether this Windows runs 64-bit programs (the installer then runs under WOW64).
  function zep.windows_is_64bit() return lua_is_wow_64() == true end

  -- The native program-files folder ("C:\Program Files" on 64-bit Windows,
  -- also for this 32-bit process), or nil.
  ---@return string?
  function zep.native_program_files()
    local folder = lua_get_environment("%ProgramW6432%")
    if folder and folder ~= "" and not folder:find("%", 1, true) then return folder end
    folder = zep.registry.read("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                               "ProgramFilesDir", "64")
    if type(folder) == "string" and folder ~= "" then return folder end
    return nil
  end

  -- install_init (zep.begin_install calls it first): a 64-bit product on
  -- 32-bit Windows fails the run (1603) with a message that says why; on
  -- 64-bit Windows its default folder becomes the native program-files
  -- folder joined with global_install_basepath, unless a folder was already
  -- given (/D=, /DIR=, the product's own scripts). True when the run goes on.
  ---@return boolean
  function zep.check_architecture()
    if not zep.is_64bit_product() then return true end
    local name = product().name or product().id or "This product"
    if not zep.windows_is_64bit() then
      local text = name .. " is a 64-bit program and needs a 64-bit version of Windows. "
                   .. "This Windows is a 32-bit one; nothing was installed."
      zep.fail(zep.EXIT.FAILED, text)
      if not zep.unattended() then lua_messagebox(text, name, 0x10 + 0x10000) end  -- MB_ICONERROR | MB_SETFOREGROUND
      return false
    end
    local given = rawget(_G, "global_install_path")
    if given == nil or given == "" then
      local folder = zep.native_program_files()
      if not folder then
        base.fail("the native program-files folder cannot be determined; the 32-bit one is the default")
        return true
      end
      local name_part = tostring(rawget(_G, "global_install_basepath") or ""):gsub("^[\\/]+", ""):gsub("[\\/]+$", "")
      global_install_path = name_part ~= "" and zep.join(folder, name_part) or folder
      info("64-bit product: the default install folder is " .. global_install_path)
    end
    return true
  end

  -- The system folder where a product's files that belong below System32
  -- go: two paths, the one this installer writes to and the one other
  -- programs know. For a 64-bit product on 64-bit Windows the first is
  -- %SystemRoot%\Sysnative (a 32-bit program writing to System32 lands in
  -- SysWOW64), the second %SystemRoot%\System32.
  ---@return string write_path
  ---@return string path
  function zep.system_folder()
    local root = lua_get_environment("%SystemRoot%")
    local system32 = zep.join(root, "System32")
    if zep.is_64bit_product() and zep.windows_is_64bit() then return zep.join(root, "Sysnative"), system32 end
    return system32, system32
  end

  -- Calls fn() with the file-system redirection of this thread turned off
  -- (Wow64DisableWow64FsRedirection), and turns it back on after it, also
  -- when fn raises an error. Returns what fn returns. Only file calls made
  -- on this thread see the native System32; the payload's own writer does not.
  function zep.without_redirection(fn, ...)
    need(fn, "function", "the function")
    local calls = base.apis("kernel32.dll", {Wow64DisableWow64FsRedirection = "bool",
                                             Wow64RevertWow64FsRedirection = "bool"})
    local old = RawBuffer.new_raw_buffer(8)
    local off = calls and calls.Wow64DisableWow64FsRedirection(old)
    local results = table.pack(pcall(fn, ...))
    if off then calls.Wow64RevertWow64FsRedirection(old:OffsetGetAsUInt32(0)) end
    if not results[1] then error(results[2], 0) end
    return table.unpack(results, 2, results.n)
  end

  -- Copies `source` (a file, usually in the install folder) to `name` below
  -- the system folder (zep.system_folder), recorded: the uninstaller
  -- removes the copy when it is still the one written. True when copied.
  ---@param source string
  ---@param name string
  ---@return boolean
  function zep.install_system_file(source, name)
    need(source, "string", "the source file")
    need(name, "string", "the file's name below the system folder")
    if name:find("%.%.") or name:find("^[\\/]") or name:find(":", 1, true) then
      error("zep: the system file's name must be a plain relative path, not '" .. name .. "'", 2)
    end
    local write_folder, folder = zep.system_folder()
    local target = zep.join(write_folder, name)
    if not lua_copy_file(source, target) then
      base.fail("cannot copy " .. source .. " to " .. target)
      return false
    end
    local _, size = base.attributes_and_size(target)
    zep.record_change({kind = "system_file", name = name, path = zep.join(folder, name), size = size,
                       crc = base.file_crc(target), native = write_folder ~= folder})
    info("system file " .. zep.join(folder, name) .. " written" .. (write_folder ~= folder and " (64-bit System32)" or ""))
    return true
  end

  zep.change_key.system_file = function(c) return (c.path or ""):lower() end
  zep.undo.system_file = function(c)
    local root = lua_get_environment("%SystemRoot%")
    local folder = c.native and zep.windows_is_64bit() and zep.join(root, "Sysnative") or zep.join(root, "System32")
    local path = zep.join(folder, c.name)
    if not zep.is_file(path) then return true end
    if not zep.file_unchanged(path, c) then
      info("not removing " .. c.path .. ": it is no longer the file this product wrote")
      return true
    end
    if not lua_delete_file(path) then
      base.fail("cannot remove " .. c.path)
      return false
    end
    info("system file " .. c.path .. " removed")
    return true
  end
end
