-- zep.paths: joining and comparing Windows paths, and what is at a path.
return function(zep, base)
  local need = base.need

  -- folder .. "\\" .. relative, with one separator.
  function zep.join(folder, relative)
    need(folder, "string", "the folder")
    need(relative, "string", "the relative path")
    if folder == "" then return relative end
    local last = folder:sub(-1)
    if last == "\\" or last == "/" then return folder .. relative end
    return folder .. "\\" .. relative
  end

  -- The folder part of a path ("C:\\a\\b.exe" -> "C:\\a").
  function zep.folder_of(path)
    return (need(path, "string", "the path"):match("^(.*)[\\/][^\\/]*$")) or ""
  end

  -- A path as it compares: backslashes, no trailing separator, lower case.
  function zep.path_key(path)
    local p = need(path, "string", "the path"):gsub("/", "\\")
    if #p > 3 then p = p:gsub("\\+$", "") end
    return p:lower()
  end

  function zep.same_path(a, b) return zep.path_key(a) == zep.path_key(b) end

  -- Whether `path` lies inside `folder` (not the folder itself, and not
  -- through "." or "..").
  function zep.inside(folder, path)
    local f = zep.path_key(folder)
    if f:sub(-1) ~= "\\" then f = f .. "\\" end
    local p = zep.path_key(path)
    return p:sub(1, #f) == f and not p:find("\\%.%.?\\") and not p:find("\\%.%.?$")
  end

  function zep.is_file(path)
    local a = base.attributes(path)
    return a ~= nil and a & base.ATTRIBUTE_DIRECTORY == 0
  end

  function zep.is_folder(path)
    local a = base.attributes(path)
    return a ~= nil and a & base.ATTRIBUTE_DIRECTORY ~= 0
  end
end
