# Runs at install time: writes the desktop entry with the absolute path of the
# installed program, which only then is known (`cmake --install --prefix`
# chooses the prefix after the build). Expects SUNDERVALE_APP_ID,
# SUNDERVALE_DESKTOP_TEMPLATE, SUNDERVALE_BINDIR and SUNDERVALE_DATADIR, set
# by the install code before it.

foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${SUNDERVALE_${dir}}")
    set(${dir} "${SUNDERVALE_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${SUNDERVALE_${dir}}")
  endif()
endforeach()

# One argument of an Exec line: quoted whole, with ", `, $ and \ escaped by a
# backslash and % doubled; then the key file's own escaping of backslashes.
set(exec "${BINDIR}/sundervale")
string(REPLACE "\\" "\\\\" exec "${exec}")
foreach(c "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" exec "${exec}")
endforeach()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "\"${exec}\"")
set(SUNDERVALE_EXEC "${exec}")

# The manifest lists installed files as CMake's own rules do: without DESTDIR.
set(entry "${DATADIR}/applications/${SUNDERVALE_APP_ID}.desktop")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${SUNDERVALE_DESKTOP_TEMPLATE}" "$ENV{DESTDIR}${entry}" @ONLY NO_SOURCE_PERMISSIONS)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
