# `cmake --install`: the driver, its message library and its default settings file go into one
# directory, because the driver derives the paths of the other two from its own file
# (<dir>/crvdrv22m.so, <dir>/crvdrv22.ini).  Default /usr/local/lib/crvdrv22; a relative
# CRV_INSTALL_DIR is taken below the install prefix.
#
# crvdrv22.ini is where an administrator adds security mechanisms, the CA file and logging, so
# an install over an edited copy keeps it and writes the shipped default beside it as
# crvdrv22.ini.new instead of losing those edits.
set(CRV_INSTALL_DIR "lib/crvdrv22" CACHE STRING
    "Directory receiving crvdrv22.so, crvdrv22m.so and crvdrv22.ini (relative: below the install prefix)")

if(TARGET crvdrv22 AND TARGET crvdrv22m)
  install(TARGETS crvdrv22 crvdrv22m LIBRARY DESTINATION ${CRV_INSTALL_DIR})
  set(crv_ini_source ${CMAKE_SOURCE_DIR}/src/voccore/crvdrv22.ini)
  install(CODE "
    set(crv_dir \"${CRV_INSTALL_DIR}\")
    if(NOT IS_ABSOLUTE \"\${crv_dir}\")
      set(crv_dir \"\${CMAKE_INSTALL_PREFIX}/\${crv_dir}\")
    endif()
    # file(INSTALL) adds DESTDIR itself; the check for an edited copy looks where it will write.
    set(crv_ini \"\$ENV{DESTDIR}\${crv_dir}/crvdrv22.ini\")
    set(crv_name crvdrv22.ini)
    if(EXISTS \"\${crv_ini}\")
      file(READ \"\${crv_ini}\" crv_installed)
      file(READ \"${crv_ini_source}\" crv_shipped)
      if(NOT crv_installed STREQUAL crv_shipped)
        set(crv_name crvdrv22.ini.new)
        message(STATUS \"Keeping the edited \${crv_ini}; the shipped default goes to \${crv_name}\")
      endif()
    endif()
    file(INSTALL DESTINATION \"\${crv_dir}\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
         RENAME \"\${crv_name}\" FILES \"${crv_ini_source}\")
  ")
endif()

# The password-store utility goes with the programs.  OPTIONAL: a tree built for the driver alone
# (scripts/demo) installs without it.
if(TARGET crvpwstore)
  install(TARGETS crvpwstore RUNTIME DESTINATION bin OPTIONAL)
endif()
