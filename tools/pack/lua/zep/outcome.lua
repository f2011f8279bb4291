-- zep.outcome: how the run ends. setup.exe ends with global_exit_code when a
-- script set one (deployment tools read nothing else), and a failure set
-- before the installation starts stops it there; global_failure_text is what
-- the window's failure page shows (and the log keeps).
return function(zep, base)
  zep.EXIT = {
    OK = 0,
    SCRIPT_ERROR = 1,       -- an uncaught script error
    CANCELLED = 1602,       -- the user cancelled (closed the window, said no)
    FAILED = 1603,          -- the installation failed
    ANOTHER_RUNNING = 1618, -- another installer of the product runs
    NEWER_INSTALLED = 1638, -- a newer version is installed
    RESTART_NEEDED = 3010,  -- done; a restart finishes it
  }

  local function is_failure(code) return code ~= nil and code ~= 0 and code ~= zep.EXIT.RESTART_NEEDED end

  -- The failure of this run, if one was set: its code and text.
  function zep.failed()
    local code = math.tointeger(rawget(_G, "global_exit_code"))
    if is_failure(code) then return code, rawget(_G, "global_failure_text") end
    return nil
  end

  -- Records that the run failed (the first failure stays: what came of it
  -- later does not hide the cause). Returns false, so a step can end with
  -- `return zep.fail(zep.EXIT.FAILED, "...")`.
  function zep.fail(code, text)
    code = math.tointeger(code) or zep.EXIT.FAILED
    text = text or ("the installation failed (" .. code .. ")")
    if zep.failed() then
      base.fail("also: " .. text .. " (" .. code .. ")")
      return false
    end
    global_exit_code = code
    global_failure_text = text
    base.fail(text .. " (exit code " .. code .. ")")
    return false
  end

  -- Done, but a restart finishes the job (files in use are replaced then).
  function zep.need_restart(why)
    base.info("a restart is needed" .. (why and (": " .. why) or ""))
    if not zep.failed() then global_exit_code = zep.EXIT.RESTART_NEEDED end
  end

  -- A text of the window's language (global_strings, from the skin's string
  -- files) with its {name} places filled from `values`; `fallback` when the
  -- skin has no such string.
  function zep.text(key, fallback, values)
    local strings = rawget(_G, "global_strings")
    local text = type(strings) == "table" and type(strings[key]) == "string" and strings[key] or fallback
    return (text:gsub("{(%w+)}", function(name)
      local v = values and values[name]
      return v ~= nil and tostring(v) or "{" .. name .. "}"
    end))
  end

  -- Whether nobody watches: no box may be shown.
  function zep.unattended()
    return rawget(_G, "global_unattended") == true or rawget(_G, "global_silent_install") == true
  end

  -- A question or notice for the user; in an unattended run it is logged and
  -- answered with `unattended_answer` (default: the box's default button, 1
  -- for OK). Styles as for lua_messagebox.
  function zep.ask(text, caption, style, unattended_answer)
    if zep.unattended() then
      base.info("not asking (" .. (caption or "") .. "): " .. text)
      return unattended_answer or 1
    end
    return lua_messagebox(text, caption or "", style or 0)
  end
end
