-- zep.command_line: the words setup.exe was started with, and the standard
-- switches deployment tools pass. A product opts in with
-- "switches": "standard" in product.json; the prelude then calls
-- zep.command_line.apply_standard() before the product's first script, so
-- the silent decision is known before anything can fail.
--
--   /S, /VERYSILENT     no window (global_silent_install)
--   /SILENT             the window on its progress page, asking nothing, closing
--                       itself at the end (global_silent_progress)
--   /D=path             the install folder (the last argument, not quoted,
--                       blanks allowed)
--   /DIR="path"         the install folder
--   /LOG="file"         the whole log into that file (read by setup.exe itself)
--   /NORESTART          never restart (global_no_restart; a needed restart is
--                       reported with exit code 3010)
--   /SUPPRESSMSGBOXES   no message box (each is logged, answered by its default)
-- Switches are compared without regard to case; unknown words are ignored; a
-- malformed value (an empty /D=) fails the run with 1603 and a log line.
return function(zep, base)
  local need = base.need
  base.COPY_SWITCH = "--zep-uninstall-copy"

  -- The words of the command line after the program's own path.
  function base.raw_args()
    local words = lua_get_commandline_param() or {}
    local args = {}
    for i = 2, #words do args[#args + 1] = words[i] end
    return args
  end

  -- In the copy an uninstaller runs as (zep.relocate_uninstaller): its own
  -- arguments, COPY_SWITCH, the first process's id, the original path and
  -- the user's words, each hex-encoded (the launch function splits its
  -- argument text at commas). nil in any other process.
  function base.copy_arguments()
    local args = base.raw_args()
    if args[1] ~= base.COPY_SWITCH then return nil end
    local pid = tonumber(args[2] or "")
    local original = base.hex_decode(args[3] or "")
    if not pid or not original or original == "" then return nil end
    local given = {}
    for i = 4, #args do
      -- /LOG= goes along as it is, so that setup.exe's copy logs there too.
      if args[i]:lower():sub(1, 5) ~= "/log=" then
        local word = base.hex_decode(args[i])
        if word == nil then return nil end
        given[#given + 1] = word
      end
    end
    return {pid = math.tointeger(pid), original = original, args = given}
  end

  -- The words the user gave (in an uninstaller's copy: those given to the
  -- uninstaller that was started).
  function zep.args()
    local copy = base.copy_arguments()
    if copy then return copy.args end
    return base.raw_args()
  end

  -- Whether the command line holds the switch (compared without regard to case).
  function zep.has_switch(switch)
    need(switch, "string", "the switch")
    for _, word in ipairs(zep.args()) do
      if word:lower() == switch:lower() then return true end
    end
    return false
  end

  -- The command line as Windows keeps it (nil in an uninstaller's copy,
  -- whose line holds encoded words).
  local function raw_line()
    if base.copy_arguments() then return nil end
    local get = base.api("kernel32.dll", "GetCommandLineW", "wstr")
    return get and get() or nil
  end

  -- NSIS's form: " /D=" up to the end of the line, taken as it stands.
  local function nsis_folder(line)
    if not line then return nil end
    local lower = line:lower()
    local at, last = 1, nil
    while true do
      local s = lower:find("%s/d=", at)
      if not s then break end
      last, at = s, s + 1
    end
    if not last then return nil end
    local value = line:sub(last + 4):gsub("%s+$", "")
    if value:sub(1, 1) == '"' and value:sub(-1) == '"' and #value >= 2 then value = value:sub(2, -2) end
    return value
  end

  local function value_of(word, name)
    local prefix = name:lower() .. "="
    if word:lower():sub(1, #prefix) ~= prefix then return nil end
    local value = word:sub(#prefix + 1)
    if value:sub(1, 1) == '"' and value:sub(-1) == '"' and #value >= 2 then value = value:sub(2, -2) end
    return value
  end

  zep.command_line = {}

  -- What the standard switches say: {silent, silent_progress, suppress_boxes,
  -- no_restart, folder, log, problems = {...}}.
  function zep.command_line.parse(words, line)
    words = words or zep.args()
    local s = {problems = {}}
    for _, word in ipairs(words) do
      local w = word:lower()
      if w == "/s" or w == "/verysilent" then
        s.silent = true
      elseif w == "/silent" then
        s.silent_progress = true
      elseif w == "/suppressmsgboxes" then
        s.suppress_boxes = true
      elseif w == "/norestart" then
        s.no_restart = true
      elseif value_of(word, "/DIR") then
        s.folder = value_of(word, "/DIR")
        s.folder_switch = "/DIR="
      elseif w == "/dir" or w == "/dir=" then
        s.problems[#s.problems + 1] = "the switch " .. word .. " names no folder"
      elseif value_of(word, "/LOG") ~= nil then
        s.log = value_of(word, "/LOG")
        if s.log == "" then s.problems[#s.problems + 1] = "the switch /LOG= names no file" end
      elseif w:sub(1, 3) == "/d=" then
        s.folder_switch = "/D="
      end
    end
    if s.folder_switch == "/D=" then
      s.folder = nsis_folder(line == nil and raw_line() or line or "") or s.folder
      if s.folder == nil or s.folder == "" then
        -- an uninstaller's copy, or a line the words came from: the words after /D=
        local rest, taking = {}, false
        for _, word in ipairs(words) do
          if word:lower():sub(1, 3) == "/d=" then taking = true; rest = {word:sub(4)}
          elseif taking then rest[#rest + 1] = word end
        end
        s.folder = table.concat(rest, " ")
      end
    end
    if s.folder_switch and (s.folder == nil or s.folder:match("^%s*$")) then
      s.problems[#s.problems + 1] = "the switch " .. s.folder_switch .. " names no folder"
      s.folder = nil
    end
    return s
  end

  local parsed
  -- The standard switches of this run (parsed once).
  function zep.switches()
    if not parsed then parsed = zep.command_line.parse() end
    return parsed
  end

  -- Sets the globals the switches stand for. A malformed switch fails the
  -- run (1603): setup.exe then ends before its window or its work.
  function zep.command_line.apply_standard()
    local s = zep.switches()
    if s.silent then global_silent_install = true end
    if s.silent_progress and not s.silent then global_silent_progress = true end
    if s.silent or s.silent_progress or s.suppress_boxes then global_unattended = true end
    if s.no_restart then global_no_restart = true end
    if s.folder then
      global_install_path = s.folder
      base.info("install folder from the command line: " .. s.folder)
    end
    for _, problem in ipairs(s.problems) do zep.fail(zep.EXIT.FAILED, problem) end
    return s
  end
end
