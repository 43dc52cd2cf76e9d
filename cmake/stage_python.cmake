# Links the pure-Python packages next to the freshly built extension.
file(MAKE_DIRECTORY "${STAGE_DIR}/tessarindle")
file(GLOB package_files RELATIVE "${SOURCE_DIR}/tessarindle" "${SOURCE_DIR}/tessarindle/*")
foreach(name IN LISTS package_files)
  if(NOT name MATCHES "__pycache__")
    file(CREATE_LINK "${SOURCE_DIR}/tessarindle/${name}" "${STAGE_DIR}/tessarindle/${name}" SYMBOLIC)
  endif()
endforeach()
# Trees staged before the simulation stand-in moved into the package link it at the top level.
if(IS_SYMLINK "${STAGE_DIR}/sorvex")
  file(REMOVE "${STAGE_DIR}/sorvex")
endif()
